// The server half of the display-control dynamic channel: sends (or withholds) the
// capabilities, reports each monitor layout the client sends and hands it on for a resize.
#pragma once

#include <cstdint>
#include <functional>

#include <freerdp/server/disp.h>

#include "server_options.h"

namespace ravlo::rdpserver {

class DisplayControlServer {
public:
    // `on_layout` runs on the channel's thread with the first monitor's size, when the
    // apply switch is on.
    using LayoutHandler = std::function<void(std::uint32_t width, std::uint32_t height)>;

    DisplayControlServer(HANDLE vcm, rdpContext* context, ServerSwitches& switches, LayoutHandler on_layout);
    ~DisplayControlServer();
    DisplayControlServer(const DisplayControlServer&) = delete;
    DisplayControlServer& operator=(const DisplayControlServer&) = delete;

    // Opens the channel (drdynvc must be ready); sends the capabilities when switched on.
    bool Open();
    bool is_open() const { return open_; }
    bool SendCaps();

    static constexpr std::uint32_t kMaxMonitors = 16;

private:
    static UINT OnMonitorLayout(DispServerContext* context, const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu);

    DispServerContext* context_ = nullptr;
    ServerSwitches& switches_;
    LayoutHandler on_layout_;
    bool open_ = false;
};

}  // namespace ravlo::rdpserver
