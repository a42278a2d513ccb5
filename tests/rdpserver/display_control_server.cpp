/*
 * Wraps FreeRDP's server context for the display-control channel. Open starts the channel and, if
 * the switch is on, announces the monitor limits; SendCaps can also do that later on command.
 * Layouts from the client arrive in a static callback, which reports them and may pass a size to
 * the handler given at construction.
 */
#include "display_control_server.h"

#include <stdexcept>
#include <string>

#include "server_output.h"

namespace ravlo::rdpserver {

DisplayControlServer::DisplayControlServer(HANDLE vcm, rdpContext* context, ServerSwitches& switches,
                                           LayoutHandler on_layout)
    : context_(disp_server_context_new(vcm)), switches_(switches), on_layout_(std::move(on_layout)) {
    if (!context_) throw std::runtime_error("disp_server_context_new failed");
    context_->custom = this;
    context_->rdpcontext = context;
    context_->MaxNumMonitors = kMaxMonitors;
    context_->MaxMonitorAreaFactorA = 8192;
    context_->MaxMonitorAreaFactorB = 8192;
    context_->DispMonitorLayout = OnMonitorLayout;
}

DisplayControlServer::~DisplayControlServer() {
    // Close is called only for a channel that did open, and before the context it works on is
    // freed.
    if (open_) context_->Close(context_);
    disp_server_context_free(context_);
}

bool DisplayControlServer::Open() {
    if (open_) return true;
    if (context_->Open(context_) != CHANNEL_RC_OK) return false;
    open_ = true;
    EmitLine("disp open");
    // With the switch off the channel stays open without capabilities, so a test can watch the
    // client wait. If sending fails, Open returns false although open_ is already true, and the
    // destructor then closes the channel.
    if (switches_.disp_caps) return SendCaps();
    return true;
}

bool DisplayControlServer::SendCaps() {
    if (!open_ || context_->DisplayControlCaps(context_) != CHANNEL_RC_OK) return false;
    EmitLine("disp caps sent " + std::to_string(kMaxMonitors));
    return true;
}

UINT DisplayControlServer::OnMonitorLayout(DispServerContext* context,
                                           const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu) {
    auto* self = static_cast<DisplayControlServer*>(context->custom);
    if (!pdu) return CHANNEL_RC_OK;
    for (UINT32 i = 0; i < pdu->NumMonitors; ++i) {
        const DISPLAY_CONTROL_MONITOR_LAYOUT& m = pdu->Monitors[i];
        EmitLine("disp layout " + std::to_string(m.Width) + " " + std::to_string(m.Height) + " " +
                 std::to_string(m.PhysicalWidth) + " " + std::to_string(m.PhysicalHeight) + " " +
                 std::to_string(m.Orientation) + " " + std::to_string(m.DesktopScaleFactor) + " " +
                 std::to_string(m.DeviceScaleFactor));
    }
    // Only the first monitor sets the desktop size, however many were reported. This runs on the
    // channel's thread, so the handler should hand the resize over to the session's own thread.
    if (pdu->NumMonitors > 0 && self->switches_.disp_apply && self->on_layout_)
        self->on_layout_(pdu->Monitors[0].Width, pdu->Monitors[0].Height);
    return CHANNEL_RC_OK;
}

}  // namespace ravlo::rdpserver
