// The FreeRDP instance callbacks of the helper and its channel event handlers.
#pragma once

#include <freerdp/event.h>
#include <freerdp/freerdp.h>

BOOL helper_client_new(freerdp* instance, rdpContext* context);
BOOL helper_pre_connect(freerdp* instance);
BOOL helper_post_connect(freerdp* instance);
void helper_post_disconnect(freerdp* instance);

// Caps the size of the virtual-channel chunks the client sends at CHANNEL_CHUNK_LENGTH. Each
// capability exchange takes the server's chunk size (16256 from FreeRDP-based servers), and with
// it FreeRDP 3.10 writes a chunk of a little under 4096 bytes past the end of its 4096-byte send
// buffer (a clipboard answer of about 4070 bytes is enough). Called after every exchange: in the
// post-connect callback and on each desktop resize.
void helper_limit_channel_chunks(rdpSettings* settings);

void helper_on_channel_connected(void* context, const ChannelConnectedEventArgs* event);
void helper_on_channel_disconnected(void* context, const ChannelDisconnectedEventArgs* event);
