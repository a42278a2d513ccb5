// The FreeRDP instance callbacks of the helper and its channel event handlers.
#pragma once

#include <freerdp/event.h>
#include <freerdp/freerdp.h>

BOOL helper_client_new(freerdp* instance, rdpContext* context);
BOOL helper_pre_connect(freerdp* instance);
BOOL helper_post_connect(freerdp* instance);
void helper_post_disconnect(freerdp* instance);

void helper_on_channel_connected(void* context, const ChannelConnectedEventArgs* event);
void helper_on_channel_disconnected(void* context, const ChannelDisconnectedEventArgs* event);
