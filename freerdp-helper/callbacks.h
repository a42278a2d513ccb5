// The FreeRDP instance callbacks of the helper and its channel event handlers.
#pragma once

#include <freerdp/event.h>
#include <freerdp/freerdp.h>

BOOL helper_client_new(freerdp* instance, rdpContext* context);
BOOL helper_pre_connect(freerdp* instance);
BOOL helper_post_connect(freerdp* instance);
void helper_post_disconnect(freerdp* instance);

// Caps the size of the virtual-channel chunks the client sends at CHANNEL_CHUNK_LENGTH. Each
// capability exchange (also a reactivation, with or without a new size) takes the server's chunk
// size, 16256 from FreeRDP-based servers, and with it FreeRDP 3.10 writes a chunk of a little
// under 4096 bytes past the end of its 4096-byte send buffer (a clipboard answer of about 4070
// bytes is enough). So every piece of channel data goes out through helper_send_channel_data,
// which applies the cap and hands the data to FreeRDP's own sender.
void helper_limit_channel_chunks(rdpSettings* settings);
BOOL helper_send_channel_data(freerdp* instance, UINT16 channel_id, const BYTE* data, size_t size);

void helper_on_channel_connected(void* context, const ChannelConnectedEventArgs* event);
void helper_on_channel_disconnected(void* context, const ChannelDisconnectedEventArgs* event);
