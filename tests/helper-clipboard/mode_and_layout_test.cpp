// The clipboard mode and dynamic-resolution switches, and the monitor layout arithmetic.
#include "clipboard.h"
#include "display_control.h"
#include "stderr_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

struct ModeCase {
    const char* label;
    const char* value;  // nullptr: unset
    uint32_t mask;
    const char* direction;
};

class ClipboardMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ClipboardMode, MaskAndStartLine) {
    const ModeCase& c = GetParam();
    ScopedEnv mode("RAVLO_RDP_CLIPBOARD_MODE", c.value);
    ScopedEnv content("RAVLO_RDP_CLIPBOARD_CONTENT", "files");
    auto ctx = std::make_unique<helper_context>();
    StderrCapture err;
    helper_clipboard_mode_intake(ctx.get());
    EXPECT_EQ(ctx->clipboard_mask, c.mask);
    EXPECT_STREQ(ctx->clipboard_direction, c.direction);
    EXPECT_EQ(err.Take(), std::string("剪贴板：方向=") + c.direction + " 内容=text\n");
}

INSTANTIATE_TEST_SUITE_P(Values, ClipboardMode,
                         ::testing::Values(ModeCase{"unset", nullptr, 17, "both"},
                                           ModeCase{"off", "off", 0, "off"},
                                           ModeCase{"local_to_remote", "local-to-remote", 1, "local-to-remote"},
                                           ModeCase{"remote_to_local", "remote-to-local", 16, "remote-to-local"},
                                           ModeCase{"off_in_capitals", "OFF", 17, "both"},
                                           ModeCase{"both_spelled_out", "both", 17, "both"},
                                           ModeCase{"empty", "", 17, "both"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct DynresCase {
    const char* label;
    const char* value;
    bool enabled;
};

class DynamicResolutionSwitch : public ::testing::TestWithParam<DynresCase> {};

TEST_P(DynamicResolutionSwitch, OffOnlyForTheSingleCharacterZero) {
    const DynresCase& c = GetParam();
    ScopedEnv env("RAVLO_RDP_DYNAMIC_RESOLUTION", c.value);
    auto ctx = std::make_unique<helper_context>();
    StderrCapture err;
    helper_dynres_intake(ctx.get());
    EXPECT_EQ(ctx->dynres_enabled, c.enabled);
    EXPECT_EQ(err.Take(), c.enabled ? "动态分辨率：已启用（RAVLO_RDP_DYNAMIC_RESOLUTION=0 可禁用）\n"
                                    : "动态分辨率：已禁用（RAVLO_RDP_DYNAMIC_RESOLUTION=0）\n");
}

INSTANTIATE_TEST_SUITE_P(Values, DynamicResolutionSwitch,
                         ::testing::Values(DynresCase{"unset", nullptr, true}, DynresCase{"empty", "", true},
                                           DynresCase{"zero", "0", false}, DynresCase{"double_zero", "00", true},
                                           DynresCase{"zero_then_more", "0x", true},
                                           DynresCase{"one", "1", true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct LayoutCase {
    uint32_t width, height, physical_width, physical_height;
};

class MonitorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MonitorLayout, PhysicalSizeAt75DotsPerInchRoundedHalfUp) {
    const LayoutCase& c = GetParam();
    const DISPLAY_CONTROL_MONITOR_LAYOUT layout = helper_monitor_layout(c.width, c.height, 90, 140, 180);
    EXPECT_EQ(layout.Flags, 1u);
    EXPECT_EQ(layout.Left, 0);
    EXPECT_EQ(layout.Top, 0);
    EXPECT_EQ(layout.Width, c.width);
    EXPECT_EQ(layout.Height, c.height);
    EXPECT_EQ(layout.PhysicalWidth, c.physical_width);
    EXPECT_EQ(layout.PhysicalHeight, c.physical_height);
    EXPECT_EQ(layout.Orientation, 90u);
    EXPECT_EQ(layout.DesktopScaleFactor, 140u);
    EXPECT_EQ(layout.DeviceScaleFactor, 180u);
}

// 75 px = 25.4 mm; 1920 x 254 / 750 = 650.24, 1080 -> 365.76, 480 -> 162.56, 7680 -> 2601.0,
// 4320 -> 1463.04; (w*254+375)/750 puts an exact half (w*254 % 750 == 375) up: 1125 -> 381.
INSTANTIATE_TEST_SUITE_P(Sizes, MonitorLayout,
                         ::testing::Values(LayoutCase{1920, 1080, 650, 366}, LayoutCase{640, 480, 217, 163},
                                           LayoutCase{7680, 4320, 2601, 1463}, LayoutCase{1125, 1125, 381, 381},
                                           LayoutCase{1124, 1126, 381, 381}));

struct BoundsCase {
    uint32_t width, height;
    bool in_bounds;
};

class ResizeBounds : public ::testing::TestWithParam<BoundsCase> {};

// With dynamic resolution off, a size in bounds reaches the disabled refusal; one out of bounds
// gets only the out-of-range line.
TEST_P(ResizeBounds, OutOfRangeLineOnlyOutsideTheBounds) {
    const BoundsCase& c = GetParam();
    auto ctx = std::make_unique<helper_context>();
    StderrCapture err;
    helper_resize_record(ctx.get(), c.width, c.height);
    const std::string out = err.Take();
    if (c.in_bounds) {
        EXPECT_EQ(out,
                  "FreeRDP helper 动态分辨率已禁用（RAVLO_RDP_DYNAMIC_RESOLUTION=0），本次尺寸请求不发送\n"
                  "RAVLO-RESIZE-UNSUPPORTED\n");
    } else {
        EXPECT_EQ(out, "FreeRDP helper 动态分辨率请求越界（" + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + "，允许 640x480 ~ 7680x4320），已忽略\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeBounds,
                         ::testing::Values(BoundsCase{640, 480, true}, BoundsCase{7680, 4320, true},
                                           BoundsCase{639, 480, false}, BoundsCase{640, 479, false},
                                           BoundsCase{7681, 4320, false}, BoundsCase{7680, 4321, false},
                                           BoundsCase{0xFFFFFFFFu, 480, false}));

TEST(RequestResize, WithoutChannelOrCapabilitiesIsRefusedAndClearsThePendingRequest) {
    auto ctx = std::make_unique<helper_context>();
    ctx->dynres_enabled = true;
    ctx->resize_pending = true;
    StderrCapture err;
    helper_request_resize(ctx.get(), 800, 600);
    EXPECT_EQ(err.Take(),
              "FreeRDP helper 动态分辨率不可用：本次会话没有 disp 通道（服务端不支持）\nRAVLO-RESIZE-UNSUPPORTED\n");
    EXPECT_FALSE(ctx->resize_pending);
}

TEST(ResizeDeadline, TimesOutOnceAtTheDeadline) {
    auto ctx = std::make_unique<helper_context>();
    ctx->resize_pending = true;
    ctx->resize_width = 800;
    ctx->resize_height = 600;
    ctx->resize_deadline = 20000;
    StderrCapture err;
    helper_resize_deadline_check(ctx.get(), 19999);
    EXPECT_EQ(err.Take(), "");
    helper_resize_deadline_check(ctx.get(), 20000);
    helper_resize_deadline_check(ctx.get(), 30000);
    EXPECT_EQ(err.Take(),
              "FreeRDP helper 动态分辨率请求超时未生效（10 秒内服务端没有重新协商尺寸，请求为 800x600）\n"
              "RAVLO-RESIZE-UNSUPPORTED\n");
}

TEST(NoFramesWatch, ArmGraceAndFire) {
    auto ctx = std::make_unique<helper_context>();
    ctx->dynres_enabled = true;
    helper_no_frames_arm(ctx.get(), 1000);
    EXPECT_EQ(ctx->no_frames_deadline, 5000u);
    helper_no_frames_grace(ctx.get(), 4999);
    EXPECT_EQ(ctx->no_frames_deadline, 5000u);
    helper_no_frames_grace(ctx.get(), 6000);
    EXPECT_EQ(ctx->no_frames_deadline, 7000u);
    StderrCapture err;
    EXPECT_FALSE(helper_no_frames_check(ctx.get(), 6999));
    EXPECT_EQ(err.Take(), "");

    // A frame disarms the watch for good.
    auto framed = std::make_unique<helper_context>();
    framed->dynres_enabled = true;
    helper_no_frames_arm(framed.get(), 0);
    framed->frames_written = 1;
    EXPECT_FALSE(helper_no_frames_check(framed.get(), 100));
    framed->frames_written = 0;
    EXPECT_FALSE(helper_no_frames_check(framed.get(), 100000));
    EXPECT_FALSE(framed->no_frames_fallback);

    // Off: never armed.
    auto off = std::make_unique<helper_context>();
    helper_no_frames_arm(off.get(), 0);
    EXPECT_FALSE(off->no_frames_armed);
}

}  // namespace
