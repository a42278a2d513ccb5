#include "display_control.h"

#include "channel_boundary.h"
#include "exit_report.h"
#include "output.h"

#include <freerdp/gdi/gdi.h>
#include <winpr/sysinfo.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// display_channel, disp_caps_ready and resize_pending are shared with FreeRDP's
// dynamic-channel thread. One context per process, so one guard.
std::mutex disp_guard;

constexpr const char* kUnsupported = "RAVLO-RESIZE-UNSUPPORTED\n";

// Ends the pending request; the caller holds the guard.
void end_request(helper_context* ctx) {
    ctx->resize_pending = false;
    ctx->resize_held = false;
    ctx->resize_superseded = 0;
}

void refuse(helper_context* ctx) {
    helper_line("%s", kUnsupported);
    std::lock_guard<std::mutex> lock(disp_guard);
    end_request(ctx);
}

void hold_line(uint32_t width, uint32_t height) {
    helper_line("FreeRDP helper 连接正在重新激活，桌面尺寸请求 %ux%u 暂存到激活后发送\n", width, height);
}

// FreeRDP puts an odd width on the wire one pixel smaller, so the server may apply that.
bool applies_request(uint32_t width, uint32_t height, uint32_t requested_width, uint32_t requested_height) {
    return height == requested_height &&
           (width == requested_width || (requested_width % 2 == 1 && width == requested_width - 1));
}

// The request for this size is pending from now on; `held`: its layout has not gone out yet.
void set_pending(helper_context* ctx, uint32_t width, uint32_t height, bool held) {
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        ctx->resize_pending = true;
        ctx->resize_held = held;
    }
    ctx->resize_width = width;
    ctx->resize_height = height;
    ctx->resize_deadline = winpr_GetTickCount64() + HELPER_RESIZE_TIMEOUT_MS;
}

// Sends the layout for the requested size, or writes why not. While the connection reactivates
// the server may drop layouts, so the request then waits (pending) until it is active again.
void send_layout(helper_context* ctx, uint32_t width, uint32_t height) {
    rdpSettings* settings = ctx->common.context.settings;
    DISPLAY_CONTROL_MONITOR_LAYOUT layout = helper_monitor_layout(
        width, height, settings ? freerdp_settings_get_uint16(settings, FreeRDP_DesktopOrientation) : 0,
        settings ? freerdp_settings_get_uint32(settings, FreeRDP_DesktopScaleFactor) : 0,
        settings ? freerdp_settings_get_uint32(settings, FreeRDP_DeviceScaleFactor) : 0);

    // The channel pointer and the capability flag are read under the guard; the send itself
    // runs without it, since the channel may call back into helper_disp_control_caps.
    DispClientContext* disp;
    bool caps_ready;
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        disp = ctx->display_channel;
        caps_ready = ctx->disp_caps_ready;
    }
    if (!disp) {
        helper_line("FreeRDP helper 动态分辨率不可用：%s\n", "本次会话没有 disp 通道（服务端不支持）");
        refuse(ctx);
        return;
    }
    if (!caps_ready) {
        helper_line("FreeRDP helper 动态分辨率不可用：%s\n", "disp 通道尚未完成能力协商");
        refuse(ctx);
        return;
    }
    if (!freerdp_is_active_state(&ctx->common.context)) {
        set_pending(ctx, width, height, true);
        hold_line(width, height);
        return;
    }
    const UINT status = disp->SendMonitorLayout ? disp->SendMonitorLayout(disp, 1, &layout) : 2;
    if (status == CHANNEL_RC_OK) {
        set_pending(ctx, width, height, false);
        helper_line("FreeRDP helper 已请求桌面尺寸 %ux%u（等待服务端重新协商）\n", width, height);
        return;
    }
    helper_line("FreeRDP helper disp 通道拒绝了本次尺寸请求（状态 %u）\n", status);
    refuse(ctx);
}

}  // namespace

void helper_dynres_intake(helper_context* ctx) {
    const char* value = getenv("RAVLO_RDP_DYNAMIC_RESOLUTION");
    ctx->dynres_enabled = !(value && strcmp(value, "0") == 0);
    helper_line("动态分辨率：%s\n", ctx->dynres_enabled ? "已启用（RAVLO_RDP_DYNAMIC_RESOLUTION=0 可禁用）"
                                                    : "已禁用（RAVLO_RDP_DYNAMIC_RESOLUTION=0）");
}

DISPLAY_CONTROL_MONITOR_LAYOUT helper_monitor_layout(uint32_t width, uint32_t height, uint32_t orientation,
                                                     uint32_t desktop_scale, uint32_t device_scale) {
    DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
    layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    layout.Left = 0;
    layout.Top = 0;
    layout.Width = width;
    layout.Height = height;
    // Millimetres at 75 pixels per inch, rounded to the nearest, halves up.
    layout.PhysicalWidth = static_cast<uint32_t>((static_cast<uint64_t>(width) * 254 + 375) / 750);
    layout.PhysicalHeight = static_cast<uint32_t>((static_cast<uint64_t>(height) * 254 + 375) / 750);
    layout.Orientation = orientation;
    layout.DesktopScaleFactor = desktop_scale;
    layout.DeviceScaleFactor = device_scale;
    return layout;
}

void helper_display_channel_connected(helper_context* ctx, DispClientContext* disp) noexcept {
    if (!ctx->dynres_enabled || !disp) return;
    helper_channel_event("ChannelConnected", [&] {
        disp->custom = ctx;
        disp->DisplayControlCaps = helper_disp_control_caps;
        {
            std::lock_guard<std::mutex> lock(disp_guard);
            ctx->display_channel = disp;
            ctx->disp_caps_ready = false;
        }
        helper_line("FreeRDP helper 动态分辨率通道已就绪（等待能力协商）\n");
    });
}

void helper_display_channel_disconnected(helper_context* ctx) noexcept {
    helper_channel_event("ChannelDisconnected", [&] {
        std::lock_guard<std::mutex> lock(disp_guard);
        ctx->display_channel = nullptr;
        ctx->disp_caps_ready = false;
        ctx->resize_pending = false;
    });
}

UINT helper_disp_control_caps(DispClientContext* disp, UINT32 max_monitors, UINT32, UINT32) noexcept {
    if (!disp || !disp->custom) return CHANNEL_RC_OK;
    auto* ctx = static_cast<helper_context*>(disp->custom);
    return helper_channel_callback("DisplayControlCaps", [&] {
        {
            std::lock_guard<std::mutex> lock(disp_guard);
            ctx->disp_caps_ready = true;
        }
        helper_line("FreeRDP helper 动态分辨率能力已协商（最多 %u 个显示器）\n", max_monitors);
        return UINT{CHANNEL_RC_OK};
    });
}

void helper_resize_record(helper_context* ctx, uint32_t width, uint32_t height) {
    if (width < HELPER_RESIZE_MIN_WIDTH || width > HELPER_RESIZE_MAX_WIDTH || height < HELPER_RESIZE_MIN_HEIGHT ||
        height > HELPER_RESIZE_MAX_HEIGHT) {
        helper_line("FreeRDP helper 动态分辨率请求越界（%ux%u，允许 %ux%u ~ %ux%u），已忽略\n", width, height,
                    HELPER_RESIZE_MIN_WIDTH, HELPER_RESIZE_MIN_HEIGHT, HELPER_RESIZE_MAX_WIDTH,
                    HELPER_RESIZE_MAX_HEIGHT);
        return;
    }
    helper_request_resize(ctx, width, height);
}

void helper_request_resize(helper_context* ctx, uint32_t width, uint32_t height) {
    if (!ctx->dynres_enabled) {
        helper_line("FreeRDP helper 动态分辨率已禁用（%s=0），本次尺寸请求不发送\n", "RAVLO_RDP_DYNAMIC_RESOLUTION");
        helper_line("%s", kUnsupported);
        return;
    }
    // The last size asked for wins: while a request is pending, a new one is measured against
    // it, not against the desktop that is still there.
    bool pending;
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        pending = ctx->resize_pending;
    }
    rdpGdi* gdi = ctx->common.context.gdi;
    const bool same = pending ? ctx->resize_width == width && ctx->resize_height == height
                              : gdi && static_cast<uint32_t>(gdi->width) == width &&
                                    static_cast<uint32_t>(gdi->height) == height;
    if (same) {
        helper_line("FreeRDP helper 动态分辨率请求与当前桌面同尺寸（%ux%u），已忽略\n", width, height);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        if (ctx->resize_pending) {
            ++ctx->resize_superseded;
        } else {
            ctx->resize_held = false;
            ctx->resize_superseded = 0;
        }
    }
    send_layout(ctx, width, height);
}

void helper_resize_send_held(helper_context* ctx) {
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        if (!ctx->resize_pending || !ctx->resize_held) return;
    }
    if (freerdp_is_active_state(&ctx->common.context)) send_layout(ctx, ctx->resize_width, ctx->resize_height);
}

void helper_display_resize_done(helper_context* ctx) {
    rdpSettings* settings = ctx->common.context.settings;
    const uint32_t width = settings ? freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth) : 0;
    const uint32_t height = settings ? freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight) : 0;
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        if (!ctx->resize_pending) return;
        if (applies_request(width, height, ctx->resize_width, ctx->resize_height)) {
            end_request(ctx);
            return;
        }
        if (ctx->resize_superseded == 0) {
            // Not sent yet, so this resize is not its answer; otherwise the server chose the size.
            if (!ctx->resize_held) end_request(ctx);
            return;
        }
        // The answer to an earlier layout: the server may have dropped the pending one while it
        // reactivated, so it goes out again once the connection is active.
        --ctx->resize_superseded;
        if (ctx->resize_held) return;
        ctx->resize_held = true;
    }
    hold_line(ctx->resize_width, ctx->resize_height);
}

void helper_resize_deadline_check(helper_context* ctx, uint64_t now) {
    {
        std::lock_guard<std::mutex> lock(disp_guard);
        if (!ctx->resize_pending || now < ctx->resize_deadline) return;
        end_request(ctx);
    }
    helper_line("FreeRDP helper 动态分辨率请求超时未生效（%u 秒内服务端没有重新协商尺寸，请求为 %ux%u）\n",
                static_cast<unsigned>(HELPER_RESIZE_TIMEOUT_MS / 1000), ctx->resize_width, ctx->resize_height);
    helper_line("%s", kUnsupported);
}

void helper_no_frames_arm(helper_context* ctx, uint64_t now) {
    if (!ctx->dynres_enabled) return;
    ctx->no_frames_armed = true;
    ctx->no_frames_deadline = now + HELPER_NO_FRAMES_TIMEOUT_MS;
}

void helper_no_frames_grace(helper_context* ctx, uint64_t now) {
    if (ctx->no_frames_armed && ctx->frames_written == 0 && now >= ctx->no_frames_deadline)
        ctx->no_frames_deadline = now + HELPER_NO_FRAMES_GRACE_MS;
}

bool helper_no_frames_check(helper_context* ctx, uint64_t now) {
    if (!ctx->no_frames_armed || ctx->frames_written != 0) {
        ctx->no_frames_armed = false;
        return false;
    }
    if (now < ctx->no_frames_deadline) return false;
    ctx->no_frames_armed = false;
    ctx->no_frames_fallback = true;
    helper_line("FreeRDP helper 动态分辨率启用后 %u 秒内没有任何帧，判定该目标不适用，干净退出（退出码 %d）\n",
                static_cast<unsigned>(HELPER_NO_FRAMES_TIMEOUT_MS / 1000), HELPER_EXIT_NO_FRAMES);
    helper_line("RAVLO-RDP-FALLBACK no-frames\n");
    helper_record_exit_reason("dynamic-resolution-fallback");
    return true;
}
