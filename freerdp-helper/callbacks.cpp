/*
 * Wires the helper into FreeRDP's connection life cycle. helper_client_new installs the instance
 * callbacks; pre-connect then fixes the settings and subscribes to channel events, post-connect
 * sets up the software drawing surface and the paint hooks, and post-disconnect releases clipboard
 * state and the surface. Channel events are passed by name to the display-control or clipboard
 * code. Outgoing channel data takes a detour through a wrapper that limits the chunk size before
 * FreeRDP's own sender runs.
 */
#include "callbacks.h"

#include "certificate.h"
#include "clipboard.h"
#include "display_control.h"
#include "frame_output.h"
#include "helper_context.h"
#include "prompts.h"

#include <freerdp/client/disp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>
#include <winpr/sysinfo.h>
#include <winpr/wtsapi.h>

#include <cstring>

namespace {

constexpr const char* kDisplayControlChannel = DISP_DVC_CHANNEL_NAME;

// The cast holds only if the rdpContext is the first part of helper_context, as FreeRDP's extended
// contexts require.
helper_context* helper_of(void* context) { return static_cast<helper_context*>(context); }

// FreeRDP's own sender of client channel data, wrapped by helper_send_channel_data.
pSendChannelData freerdp_default_send_channel_data = nullptr;

}  // namespace

BOOL helper_client_new(freerdp* instance, rdpContext* context) {
    if (!instance || !context) return FALSE;
    instance->PreConnect = helper_pre_connect;
    instance->PostConnect = helper_post_connect;
    instance->PostDisconnect = helper_post_disconnect;
    instance->VerifyX509Certificate = helper_verify_x509_certificate;
    helper_install_prompt_callbacks(instance);
    // The original sender has to be read before the next line replaces it; in the other order the
    // wrapper would end up calling itself.
    freerdp_default_send_channel_data = instance->SendChannelData;
    instance->SendChannelData = helper_send_channel_data;
    return TRUE;
}

BOOL helper_pre_connect(freerdp* instance) {
    // A FALSE from here makes FreeRDP give up the connection, so a setting that cannot be applied
    // stops the session instead of running it half configured.
    if (!instance || !instance->context || !instance->context->settings) return FALSE;
    rdpContext* context = instance->context;
    rdpSettings* settings = context->settings;
    helper_context* ctx = helper_of(context);

    // Makes FreeRDP leave the certificate decision to the VerifyX509Certificate callback rather
    // than to its own store of known hosts.
    if (!freerdp_settings_set_bool(settings, FreeRDP_ExternalCertificateManagement, TRUE)) return FALSE;
    // Reads the clipboard mask from the context, so helper_clipboard_mode_intake must have run
    // before the connection starts.
    if (!helper_clipboard_settings(ctx, settings)) return FALSE;
    if (!freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, TRUE)) return FALSE;
    // Frames come only from the classic drawing updates rendered into the software GDI; with
    // the graphics pipeline on (FreeRDP's default after parsing) nothing would be painted there.
    if (!freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE)) return FALSE;
    if (ctx->dynres_enabled) {
        if (!freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl, TRUE)) return FALSE;
        if (!freerdp_settings_set_bool(settings, FreeRDP_DynamicResolutionUpdate, TRUE)) return FALSE;
    }
    // Subscribed before connecting, so that the handlers are in place when the channels come up.
    if (PubSub_SubscribeChannelConnected(context->pubSub, helper_on_channel_connected) < 0) return FALSE;
    if (PubSub_SubscribeChannelDisconnected(context->pubSub, helper_on_channel_disconnected) < 0) return FALSE;
    return TRUE;
}

void helper_limit_channel_chunks(rdpSettings* settings) {
    // The limit only lowers the value: 16256 becomes CHANNEL_CHUNK_LENGTH, while a smaller size
    // stays as negotiated.
    if (settings && freerdp_settings_get_uint32(settings, FreeRDP_VCChunkSize) > CHANNEL_CHUNK_LENGTH)
        freerdp_settings_set_uint32(settings, FreeRDP_VCChunkSize, CHANNEL_CHUNK_LENGTH);
}

BOOL helper_send_channel_data(freerdp* instance, UINT16 channel_id, const BYTE* data, size_t size) {
    if (instance && instance->context) helper_limit_channel_chunks(instance->context->settings);
    return freerdp_default_send_channel_data ? freerdp_default_send_channel_data(instance, channel_id, data, size)
                                             : FALSE;
}

BOOL helper_post_connect(freerdp* instance) {
    if (!instance || !instance->context || !instance->context->update) return FALSE;
    // The surface must exist before the paint hooks are set; on failure none of them is installed.
    if (!gdi_init(instance, HELPER_SURFACE_FORMAT)) return FALSE;
    rdpUpdate* update = instance->context->update;
    update->BeginPaint = helper_begin_paint;
    update->EndPaint = helper_end_paint;
    update->DesktopResize = helper_desktop_resize;
    // The no-frames timing starts from the moment the connection is up, in milliseconds of the
    // WinPR tick counter.
    helper_no_frames_arm(helper_of(instance->context), winpr_GetTickCount64());
    return TRUE;
}

void helper_post_disconnect(freerdp* instance) {
    if (!instance) return;
    // Clipboard state goes even if the connection never got as far as gdi_init, since pre-connect
    // and the channels do not depend on it.
    if (instance->context) helper_clipboard_cleanup(helper_of(instance->context));
    gdi_free(instance);
}

void helper_on_channel_connected(void* context, const ChannelConnectedEventArgs* event) {
    if (!context || !event || !event->name) return;
    helper_context* ctx = helper_of(context);
    // The type behind pInterface depends on the channel, so the name has to be matched before the
    // cast. Events of other channels are ignored.
    if (strcmp(event->name, kDisplayControlChannel) == 0)
        helper_display_channel_connected(ctx, static_cast<DispClientContext*>(event->pInterface));
    else if (strcmp(event->name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        helper_clipboard_channel_connected(ctx, static_cast<CliprdrClientContext*>(event->pInterface));
}

void helper_on_channel_disconnected(void* context, const ChannelDisconnectedEventArgs* event) {
    if (!context || !event || !event->name) return;
    helper_context* ctx = helper_of(context);
    if (strcmp(event->name, kDisplayControlChannel) == 0)
        helper_display_channel_disconnected(ctx);
    else if (strcmp(event->name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        helper_clipboard_channel_disconnected(ctx);
}
