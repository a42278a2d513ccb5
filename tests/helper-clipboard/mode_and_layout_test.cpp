// The clipboard mode and dynamic-resolution switches, and the monitor layout arithmetic.
#include "clipboard.h"
#include "display_control.h"
#include "stderr_capture.h"

#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied because setenv or unsetenv can invalidate the pointer that
        // getenv returned.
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
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set to an empty string, so the destructor
    // restores the right one of the two.
    bool had_ = false;
};

struct ModeCase {
    const char* label;
    const char* value;  // nullptr: unset
    // 1 stands for local to remote and 16 for remote to local, so both directions give 17.
    uint32_t mask;
    const char* direction;
};

class ClipboardMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ClipboardMode, MaskAndStartLine) {
    const ModeCase& c = GetParam();
    ScopedEnv mode("RAVLO_RDP_CLIPBOARD_MODE", c.value);
    // Asks for files, yet the expected start line still says text: the reported content does not
    // follow this variable.
    ScopedEnv content("RAVLO_RDP_CLIPBOARD_CONTENT", "files");
    auto ctx = std::make_unique<helper_context>();
    StderrCapture err;
    helper_clipboard_mode_intake(ctx.get());
    EXPECT_EQ(ctx->clipboard_mask, c.mask);
    EXPECT_STREQ(ctx->clipboard_direction, c.direction);
    EXPECT_EQ(err.Take(), std::string("剪贴板：方向=") + c.direction + " 内容=text\n");
}

// Values are matched exactly, including case: "OFF" does not switch the clipboard off. An unset,
// empty or unrecognised value leaves both directions on.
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

// Only the exact string "0" disables the feature; "00" and "0x" begin with the same character and
// still leave it on, as does an empty value.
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
    // The last three arguments differ from each other, so a value that lands in the wrong field of
    // the layout is noticed.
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
        // The refused size is printed unsigned, so a width of 0xFFFFFFFF appears as 4294967295.
        EXPECT_EQ(out, "FreeRDP helper 动态分辨率请求越界（" + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + "，允许 640x480 ~ 7680x4320），已忽略\n");
    }
}

// The limits themselves are allowed: 640x480 and 7680x4320 pass. The next four cases each step one
// pixel past a single limit, so a missing or shifted comparison shows up on its own.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizeBounds,
                         ::testing::Values(BoundsCase{640, 480, true}, BoundsCase{7680, 4320, true},
                                           BoundsCase{639, 480, false}, BoundsCase{640, 479, false},
                                           BoundsCase{7681, 4320, false}, BoundsCase{7680, 4321, false},
                                           BoundsCase{0xFFFFFFFFu, 480, false}));

TEST(RequestResize, WithoutChannelOrCapabilitiesIsRefusedAndClearsThePendingRequest) {
    auto ctx = std::make_unique<helper_context>();
    ctx->dynres_enabled = true;
    // Set beforehand, so the last check shows that a refusal drops a request that was already
    // waiting.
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
    // Set directly, without a real request, so the test can choose the times it passes in and
    // needs no waiting.
    ctx->resize_deadline = 20000;
    StderrCapture err;
    helper_resize_deadline_check(ctx.get(), 19999);
    EXPECT_EQ(err.Take(), "");
    // The deadline itself counts as expired: 19999 was silent and 20000 reports. The report also
    // ends the request, so the call at 30000 adds nothing and the expected text holds the two
    // lines once.
    helper_resize_deadline_check(ctx.get(), 20000);
    helper_resize_deadline_check(ctx.get(), 30000);
    EXPECT_EQ(err.Take(),
              "FreeRDP helper 动态分辨率请求超时未生效（10 秒内服务端没有重新协商尺寸，请求为 800x600）\n"
              "RAVLO-RESIZE-UNSUPPORTED\n");
}

// While a request is pending, a new one is measured against it, not against the desktop.
TEST(RequestResize, WhilePendingIsMeasuredAgainstThePendingSize) {
    auto ctx = std::make_unique<helper_context>();
    ctx->dynres_enabled = true;
    rdpGdi gdi{};
    gdi.width = 1024;
    gdi.height = 768;
    // The context borrows this pointer to a local object, which must stay alive through the calls
    // below.
    ctx->common.context.gdi = &gdi;
    ctx->resize_pending = true;
    ctx->resize_width = 1280;
    ctx->resize_height = 800;
    ctx->resize_deadline = 20000;
    StderrCapture err;
    // The desktop is 1024x768, so this size can count as unchanged only by comparison with the
    // pending 1280x800.
    helper_request_resize(ctx.get(), 1280, 800);
    EXPECT_EQ(err.Take(), "FreeRDP helper 动态分辨率请求与当前桌面同尺寸（1280x800），已忽略\n");
    EXPECT_TRUE(ctx->resize_pending);
    // A repeated size must not extend the wait that the first request began.
    EXPECT_EQ(ctx->resize_deadline, 20000u);
    // The desktop's own size goes on to be sent (here refused: no channel).
    helper_request_resize(ctx.get(), 1024, 768);
    EXPECT_EQ(err.Take(),
              "FreeRDP helper 动态分辨率不可用：本次会话没有 disp 通道（服务端不支持）\nRAVLO-RESIZE-UNSUPPORTED\n");
    EXPECT_FALSE(ctx->resize_pending);
    // Nothing pending: the desktop decides again.
    helper_request_resize(ctx.get(), 1024, 768);
    EXPECT_EQ(err.Take(), "FreeRDP helper 动态分辨率请求与当前桌面同尺寸（1024x768），已忽略\n");
}

struct ResizeDoneCase {
    const char* label;
    uint32_t requested_width, requested_height;
    bool held;            // the pending layout has not gone out yet
    uint32_t superseded;  // layouts for earlier sizes still unanswered
    uint32_t applied_width, applied_height;
    // held_after is compared only when pending_after is true.
    bool pending_after, held_after;
    // The exact standard error output, empty where nothing may be printed.
    const char* line;
};

class DesktopResize : public ::testing::TestWithParam<ResizeDoneCase> {};

TEST_P(DesktopResize, EndsOrHoldsThePendingRequest) {
    const ResizeDoneCase& c = GetParam();
    auto ctx = std::make_unique<helper_context>();
    // The settings come from the FreeRDP library, so they must go back through its own free
    // function, also when an assertion leaves the test early.
    std::unique_ptr<rdpSettings, decltype(&freerdp_settings_free)> settings(freerdp_settings_new(0),
                                                                          freerdp_settings_free);
    ASSERT_TRUE(settings);
    // The function under test takes no size argument; the size the server applied reaches it
    // through these settings.
    ASSERT_TRUE(freerdp_settings_set_uint32(settings.get(), FreeRDP_DesktopWidth, c.applied_width));
    ASSERT_TRUE(freerdp_settings_set_uint32(settings.get(), FreeRDP_DesktopHeight, c.applied_height));
    ctx->common.context.settings = settings.get();
    ctx->resize_pending = true;
    ctx->resize_width = c.requested_width;
    ctx->resize_height = c.requested_height;
    ctx->resize_held = c.held;
    ctx->resize_superseded = c.superseded;
    StderrCapture err;
    helper_display_resize_done(ctx.get());
    EXPECT_EQ(ctx->resize_pending, c.pending_after);
    // Whether a request is held matters only while there is one, so the flag is not checked after
    // the request has ended.
    if (c.pending_after) {
        EXPECT_EQ(ctx->resize_held, c.held_after);
    }
    EXPECT_EQ(err.Take(), c.line);
    // The settings are destroyed before the context, being declared after it, so the borrowed
    // pointer is cleared first.
    ctx->common.context.settings = nullptr;
}

// The applied size is compared with the requested one, and a width one pixel smaller also counts:
// 801 requested and 800 applied ends the request, but 800 requested and 801 applied does not. For
// a different size the superseded count decides. At 0 the server has chosen another size and the
// request ends; at 1 the size is taken as the answer to the earlier layout, and the request is
// held until activation. A request that was already held stays so without a second message.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopResize,
    ::testing::Values(
        ResizeDoneCase{"its_answer", 800, 600, false, 1, 800, 600, false, false, ""},
        ResizeDoneCase{"its_odd_width_one_smaller", 801, 600, false, 1, 800, 600, false, false, ""},
        ResizeDoneCase{"another_size_chosen", 800, 600, false, 0, 900, 700, false, false, ""},
        ResizeDoneCase{"one_pixel_wider_is_not_its_answer", 800, 600, false, 1, 801, 600, true, true,
                       "FreeRDP helper 连接正在重新激活，桌面尺寸请求 800x600 暂存到激活后发送\n"},
        ResizeDoneCase{"an_earlier_layout_answered", 800, 600, false, 1, 1280, 800, true, true,
                       "FreeRDP helper 连接正在重新激活，桌面尺寸请求 800x600 暂存到激活后发送\n"},
        ResizeDoneCase{"not_sent_yet", 800, 600, true, 0, 1280, 800, true, true, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NoFramesWatch, ArmGraceAndFire) {
    auto ctx = std::make_unique<helper_context>();
    ctx->dynres_enabled = true;
    // The watch runs for 4000 from the time given, so arming at 1000 puts the deadline at 5000.
    helper_no_frames_arm(ctx.get(), 1000);
    EXPECT_EQ(ctx->no_frames_deadline, 5000u);
    // A grace call before the deadline changes nothing, although 4999 + 1000 would be later than
    // 5000. The call at 6000, past the deadline, moves it to 6000 + 1000 = 7000.
    helper_no_frames_grace(ctx.get(), 4999);
    EXPECT_EQ(ctx->no_frames_deadline, 5000u);
    helper_no_frames_grace(ctx.get(), 6000);
    EXPECT_EQ(ctx->no_frames_deadline, 7000u);
    StderrCapture err;
    // One step before the extended deadline the check must stay silent; against the old deadline
    // of 5000 it would already be late.
    EXPECT_FALSE(helper_no_frames_check(ctx.get(), 6999));
    EXPECT_EQ(err.Take(), "");

    // A frame disarms the watch for good.
    auto framed = std::make_unique<helper_context>();
    framed->dynres_enabled = true;
    helper_no_frames_arm(framed.get(), 0);
    framed->frames_written = 1;
    // This check comes well before the deadline of 4000, and seeing the written frame is what
    // disarms the watch.
    EXPECT_FALSE(helper_no_frames_check(framed.get(), 100));
    // Back to 0, so that the false result at 100000, long past the deadline, must come from the
    // earlier disarming and not from the frame count.
    framed->frames_written = 0;
    EXPECT_FALSE(helper_no_frames_check(framed.get(), 100000));
    EXPECT_FALSE(framed->no_frames_fallback);

    // Off: never armed.
    auto off = std::make_unique<helper_context>();
    helper_no_frames_arm(off.get(), 0);
    EXPECT_FALSE(off->no_frames_armed);
}

}  // namespace
