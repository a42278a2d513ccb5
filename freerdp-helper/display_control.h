// Dynamic resolution: monitor layouts through the display-control channel, the resize deadline
// and the no-frames watch.
#pragma once

#include "helper_context.h"

#include <freerdp/channels/disp.h>

#include <cstdint>

constexpr uint32_t HELPER_RESIZE_MIN_WIDTH = 640;
constexpr uint32_t HELPER_RESIZE_MIN_HEIGHT = 480;
constexpr uint32_t HELPER_RESIZE_MAX_WIDTH = 7680;
constexpr uint32_t HELPER_RESIZE_MAX_HEIGHT = 4320;
constexpr uint64_t HELPER_RESIZE_TIMEOUT_MS = 10000;
constexpr uint64_t HELPER_NO_FRAMES_TIMEOUT_MS = 4000;
constexpr uint64_t HELPER_NO_FRAMES_GRACE_MS = 1000;
constexpr int HELPER_EXIT_NO_FRAMES = 6;

// Start-up: reads RAVLO_RDP_DYNAMIC_RESOLUTION and writes its line.
void helper_dynres_intake(helper_context* ctx);

// The one-monitor layout sent for a requested size.
DISPLAY_CONTROL_MONITOR_LAYOUT helper_monitor_layout(uint32_t width, uint32_t height, uint32_t orientation,
                                                     uint32_t desktop_scale, uint32_t device_scale);

// Raised and called by FreeRDP, the capabilities on its dynamic-channel thread; none of them
// throws back into it.
void helper_display_channel_connected(helper_context* ctx, DispClientContext* disp) noexcept;
void helper_display_channel_disconnected(helper_context* ctx) noexcept;
UINT helper_disp_control_caps(DispClientContext* disp, UINT32 max_monitors, UINT32 factor_a,
                              UINT32 factor_b) noexcept;

// A resize record: bounds first, then helper_request_resize. The last size asked for wins: a
// request is measured against the pending one, or against the desktop when none is pending.
void helper_resize_record(helper_context* ctx, uint32_t width, uint32_t height);
void helper_request_resize(helper_context* ctx, uint32_t width, uint32_t height);

// Main loop: a pending request held back while the connection reactivated goes out once it is
// active again.
void helper_resize_send_held(helper_context* ctx);

// The desktop resize callback (new size in the settings) ends a pending request, whatever size
// the server chose, unless it answers a layout sent for an earlier size: then the pending one
// is held and sent again after the reactivation.
void helper_display_resize_done(helper_context* ctx);

// Main loop: the resize deadline (time-out lines) at tick `now`.
void helper_resize_deadline_check(helper_context* ctx, uint64_t now);

// Post-connect: arms the no-frames watch when dynamic resolution is on.
void helper_no_frames_arm(helper_context* ctx, uint64_t now);
// Start-up, after the connection returned: a deadline already passed moves to now + grace.
void helper_no_frames_grace(helper_context* ctx, uint64_t now);
// Main loop: true when the watch fired (lines written, reason recorded).
bool helper_no_frames_check(helper_context* ctx, uint64_t now);
