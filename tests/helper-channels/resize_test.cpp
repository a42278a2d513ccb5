// Dynamic resolution against the test RDP server: the layout the server receives, refusals,
// an applied resize in the frame headers, the 10 s time-out and the no-frames fallback.
#include "helper_records.h"
#include "session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ravlo::testing {
namespace {

const std::string kUnsupported = "RAVLO-RESIZE-UNSUPPORTED";
const std::string kCapsLine = "FreeRDP helper 动态分辨率能力已协商（最多 16 个显示器）";

std::string Requested(std::uint32_t w, std::uint32_t h) {
    return "FreeRDP helper 已请求桌面尺寸 " + std::to_string(w) + "x" + std::to_string(h) + "（等待服务端重新协商）";
}

// A session whose server has sent its display-control capabilities; `apply` tells whether it
// applies a layout as a desktop resize or ignores it.
void StartForLayouts(std::unique_ptr<Session>& s, bool apply) {
    RdpServerOptions options;
    options.disp_apply = apply;
    s = std::make_unique<Session>(HelperEnv{}, options);
    ASSERT_NO_FATAL_FAILURE(s->WaitActive());
    ASSERT_TRUE(s->helper->WaitLine(kCapsLine, kWait)) << s->helper->StderrSoFar();
}

// Sends a request that goes out; returns when the helper said so.
std::chrono::steady_clock::time_point RequestSent(Session& s, std::uint32_t w, std::uint32_t h) {
    EXPECT_TRUE(s.helper->Resize(w, h));
    EXPECT_TRUE(s.helper->WaitLine(Requested(w, h), kWait)) << s.helper->StderrSoFar();
    return std::chrono::steady_clock::now();
}

struct LayoutCase {
    const char* label;
    std::uint32_t width, height;
    const char* layout;  // the server's layout event, or nullptr when nothing may be sent
};

class ResizeRequest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResizeRequest, BoundsAndThePhysicalSizeTheServerReceives) {
    const LayoutCase& c = GetParam();
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, false));
    Session& s = *session;
    if (c.layout) {
        RequestSent(s, c.width, c.height);
        EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), c.layout);
    } else {
        ASSERT_TRUE(s.helper->Resize(c.width, c.height));
        EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率请求越界（" + std::to_string(c.width) + "x" +
                                           std::to_string(c.height) + "，允许 640x480 ~ 7680x4320），已忽略",
                                       kWait))
            << s.helper->StderrSoFar();
        EXPECT_FALSE(s.server.WaitEvent("disp layout", kQuiet));
    }
    EXPECT_TRUE(s.helper->LinesWith(kUnsupported).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeRequest,
                         ::testing::Values(LayoutCase{"w639x480", 639, 480, nullptr},
                                           LayoutCase{"w640x479", 640, 479, nullptr},
                                           LayoutCase{"w640x480", 640, 480, "disp layout 640 480 217 163 0 100 100"},
                                           // FreeRDP puts an odd width on the wire one pixel
                                           // smaller; the physical size is the request's.
                                           LayoutCase{"w643x480", 643, 480, "disp layout 642 480 218 163 0 100 100"},
                                           LayoutCase{"w7680x4320", 7680, 4320,
                                                      "disp layout 7680 4320 2601 1463 0 100 100"},
                                           LayoutCase{"w7681x4320", 7681, 4320, nullptr},
                                           LayoutCase{"w1920x1080", 1920, 1080,
                                                      "disp layout 1920 1080 650 366 0 100 100"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Resize, RequestBeforeTheCapabilitiesIsRefusedAndAfterThemSent) {
    RdpServerOptions options;
    options.disp_caps = false;
    options.disp_apply = false;
    Session s({}, options);
    s.WaitActive();
    ASSERT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率通道已就绪（等待能力协商）", kWait))
        << s.helper->StderrSoFar();
    ASSERT_TRUE(s.server.WaitEvent("disp open", kWait));
    ASSERT_TRUE(s.helper->Resize(800, 600));
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率不可用：disp 通道尚未完成能力协商", kWait))
        << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->WaitLine(kUnsupported, kWait));

    ASSERT_EQ(s.server.Command("disp caps send"), "ok");
    ASSERT_TRUE(s.helper->WaitLine(kCapsLine, kWait)) << s.helper->StderrSoFar();
    ASSERT_TRUE(s.helper->Resize(800, 600));
    EXPECT_TRUE(s.helper->WaitLine(Requested(800, 600), kWait)) << s.helper->StderrSoFar();
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 800 600 271 203 0 100 100");
    EXPECT_EQ(s.helper->LinesWith(kUnsupported).size(), 1u);
}

TEST(Resize, AppliedSizeComesInTheNextFrameHeadersAndTheSameSizeIsNotSentAgain) {
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, true));
    Session& s = *session;
    EXPECT_EQ(s.helper->Frames().desktop_width, 1024u);
    RequestSent(s, 800, 600);
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 800 600 271 203 0 100 100");
    EXPECT_EQ(s.server.WaitEvent("desktop", kWait), "desktop 800 600");
    EXPECT_TRUE(s.helper->WaitFrames(
        [](const FrameView& v) { return v.desktop_width == 800 && v.desktop_height == 600; }, kWait));
    EXPECT_FALSE(s.helper->Frames().malformed);
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 桌面尺寸已重新协商为 800x600", kWait));

    ASSERT_TRUE(s.helper->Resize(800, 600));
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率请求与当前桌面同尺寸（800x600），已忽略", kWait))
        << s.helper->StderrSoFar();
    EXPECT_FALSE(s.server.WaitEvent("disp layout", kQuiet));
    EXPECT_TRUE(s.helper->LinesWith(kUnsupported).empty());
}

TEST(Resize, IgnoredLayoutTimesOutAfterTenSeconds) {
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, false));
    Session& s = *session;
    const auto sent = RequestSent(s, 1280, 720);
    // The pending size asked for again meanwhile is only logged; the pending request keeps its
    // deadline.
    ASSERT_TRUE(s.helper->Resize(1280, 720));
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率请求与当前桌面同尺寸（1280x720），已忽略", kWait));
    EXPECT_TRUE(s.helper->WaitLine(
        "FreeRDP helper 动态分辨率请求超时未生效（10 秒内服务端没有重新协商尺寸，请求为 1280x720）", 15s))
        << s.helper->StderrSoFar();
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, 9000ms);
    EXPECT_LE(waited, 14000ms);
    EXPECT_TRUE(s.helper->WaitLine(kUnsupported, 1s));
    // The session goes on.
    EXPECT_TRUE(s.helper->process().Running());
    EXPECT_TRUE(s.server.PendingEvents("desktop").empty());
}

TEST(Resize, DesktopResizeOfAnotherSizeEndsThePendingRequest) {
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, false));
    Session& s = *session;
    const auto sent = RequestSent(s, 1280, 720);
    ASSERT_TRUE(s.server.WaitEvent("disp layout", kWait));
    ASSERT_EQ(s.server.Command("resize 900 700"), "ok");
    EXPECT_TRUE(s.helper->WaitFrames(
        [](const FrameView& v) { return v.desktop_width == 900 && v.desktop_height == 700; }, kWait));
    // Past the deadline of the request, and one pass of the loop more.
    std::this_thread::sleep_until(sent + 11500ms);
    EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 动态分辨率请求超时未生效").empty()) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->LinesWith(kUnsupported).empty());
}

// The parent widens the window and brings it back before the server has answered: the desktop
// ends at the last size asked for. The test server drops layouts while it reactivates, so the
// later ones it received during the first reactivation are lost on its side.
struct Size {
    std::uint32_t width, height;
};

struct LastRequestCase {
    const char* label;
    std::vector<Size> sizes;  // written in one go
    Size late;                // {0, 0}, or a last size written once the server applies the first
    Size end;                 // the size the desktop ends at
};

class LastRequest : public ::testing::TestWithParam<LastRequestCase> {};

TEST_P(LastRequest, WinsWhileAnotherIsPending) {
    const LastRequestCase& c = GetParam();
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, true));
    Session& s = *session;
    std::string records;
    for (const Size& size : c.sizes) records += helper_records::input_record(9, size.width, size.height);
    ASSERT_TRUE(s.helper->process().Write(records));
    if (c.late.width != 0) {
        ASSERT_TRUE(s.server.WaitEvent("desktop " + std::to_string(c.sizes.front().width) + " " +
                                           std::to_string(c.sizes.front().height),
                                       kWait))
            << s.helper->StderrSoFar();
        ASSERT_TRUE(s.helper->Resize(c.late.width, c.late.height));
    }
    const auto written = std::chrono::steady_clock::now();

    const std::string end = std::to_string(c.end.width) + " " + std::to_string(c.end.height);
    for (;;) {
        const auto applied = s.server.WaitEvent("desktop ", kWait);
        ASSERT_TRUE(applied) << s.helper->StderrSoFar() << s.server.Diagnostics();
        if (*applied == "desktop " + end) break;
    }
    ASSERT_TRUE(s.server.WaitEvent("activated " + end, kWait)) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->WaitFrames(
        [&](const FrameView& v) { return v.desktop_width == c.end.width && v.desktop_height == c.end.height; },
        kWait))
        << s.helper->StderrSoFar();
    // Nothing follows: no further resize, and no time-out of a request left pending.
    EXPECT_FALSE(s.server.WaitEvent("desktop ", kQuiet));
    std::this_thread::sleep_until(written + 11500ms);
    EXPECT_TRUE(s.helper->LinesWith(kUnsupported).empty()) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.server.PendingEvents("desktop ").empty());
    const FrameView last = s.helper->Frames();
    EXPECT_EQ(last.desktop_width, c.end.width);
    EXPECT_EQ(last.desktop_height, c.end.height);
    EXPECT_FALSE(last.malformed);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LastRequest,
    ::testing::Values(LastRequestCase{"there_and_back", {{1280, 800}, {1024, 768}}, {0, 0}, {1024, 768}},
                      LastRequestCase{"three_sizes_back_to_the_start",
                                      {{1280, 800}, {1600, 900}, {1024, 768}}, {0, 0}, {1024, 768}},
                      // FreeRDP sends the odd width one pixel smaller: that answer ends the request.
                      LastRequestCase{"back_to_the_start_by_an_odd_width",
                                      {{1280, 800}, {1600, 900}, {1025, 768}}, {0, 0}, {1024, 768}},
                      LastRequestCase{"back_while_the_first_reactivates", {{1280, 800}}, {1024, 768}, {1024, 768}},
                      LastRequestCase{"two_new_sizes", {{1280, 800}, {800, 600}}, {0, 0}, {800, 600}}),
    [](const auto& info) { return std::string(info.param.label); });

// The server applies the first of two layouts and ignores the last: the last request stays
// pending, is sent again once the connection is active, and times out from there.
TEST(Resize, LastRequestIgnoredByTheServerStillTimesOut) {
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, false));
    Session& s = *session;
    ASSERT_TRUE(s.helper->process().Write(helper_records::input_record(9, 1280, 800) +
                                          helper_records::input_record(9, 1024, 768)));
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 1280 800 433 271 0 100 100");
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 1024 768 347 260 0 100 100")
        << s.helper->StderrSoFar();
    ASSERT_EQ(s.server.Command("resize 1280 800"), "ok");
    ASSERT_TRUE(s.helper->WaitFrames([](const FrameView& v) { return v.desktop_width == 1280; }, kWait));
    EXPECT_EQ(s.server.WaitEvent("disp layout", kWait), "disp layout 1024 768 347 260 0 100 100")
        << s.helper->StderrSoFar();
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.helper->WaitLine(
        "FreeRDP helper 动态分辨率请求超时未生效（10 秒内服务端没有重新协商尺寸，请求为 1024x768）", 15s))
        << s.helper->StderrSoFar();
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, 9000ms);
    EXPECT_LE(waited, 14000ms);
    EXPECT_TRUE(s.helper->WaitLine(kUnsupported, 1s));
    EXPECT_EQ(s.helper->LinesWith(kUnsupported).size(), 1u) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->process().Running());
    EXPECT_TRUE(s.server.PendingEvents("disp layout").empty());
}

// A server-side resize repeats the capability exchange, also when the size stays; a paste
// answered afterwards still reaches the server whole (the channel chunk size is capped again).
struct ReactivationCase {
    const char* label;
    std::uint32_t width, height;
};

class Reactivation : public ::testing::TestWithParam<ReactivationCase> {};

TEST_P(Reactivation, PasteOfNearlyFourKiBAfterwards) {
    const ReactivationCase& c = GetParam();
    Session s;
    s.WaitActive();
    s.WaitClipboard();
    ASSERT_EQ(s.server.Command("resize " + std::to_string(c.width) + " " + std::to_string(c.height)), "ok");
    ASSERT_EQ(s.server.WaitEvent("activated", kWait),
              "activated " + std::to_string(c.width) + " " + std::to_string(c.height));
    ASSERT_TRUE(s.helper->WaitFrames([&](const FrameView& v) { return v.desktop_width == c.width; }, kWait));
    const std::string text(4069, 'z');
    ASSERT_TRUE(s.helper->SetClipboard(text));
    ASSERT_TRUE(s.server.WaitEvent(Session::Event("cliprdr formatlist"), kWait));
    ASSERT_EQ(s.server.Command("cliprdr request 1"), "ok");
    EXPECT_EQ(s.server.WaitEvent("cliprdr data", kWait), "cliprdr data ok " + Hex(text + std::string(1, '\0')))
        << s.helper->StderrSoFar();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Reactivation,
                         ::testing::Values(ReactivationCase{"new_size", 800, 600},
                                           ReactivationCase{"same_size", 1024, 768}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Resize, WithoutADisplayControlChannelIsRefused) {
    RdpServerOptions options;
    options.disp = false;
    Session s({}, options);
    s.WaitActive();
    ASSERT_TRUE(s.helper->Resize(800, 600));
    EXPECT_TRUE(s.helper->WaitLine("FreeRDP helper 动态分辨率不可用：本次会话没有 disp 通道（服务端不支持）", kWait))
        << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->WaitLine(kUnsupported, kWait));
}

TEST(Resize, SwitchedOffRefusesWithTheDisabledLineAndNeverFallsBack) {
    HelperEnv env;
    env.dynamic_resolution = "0";
    RdpServerOptions options;
    options.frames = false;
    Session s(env, options);
    ASSERT_TRUE(s.helper->WaitLine("动态分辨率：已禁用（RAVLO_RDP_DYNAMIC_RESOLUTION=0）", kWait))
        << s.helper->StderrSoFar();
    ASSERT_TRUE(s.server.WaitEvent("activated", kWait)) << s.server.Diagnostics();
    const auto active = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.helper->Resize(800, 600));
    EXPECT_TRUE(
        s.helper->WaitLine("FreeRDP helper 动态分辨率已禁用（RAVLO_RDP_DYNAMIC_RESOLUTION=0），本次尺寸请求不发送", kWait))
        << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->WaitLine(kUnsupported, kWait));
    // Out of bounds is told before the switch is looked at.
    ASSERT_TRUE(s.helper->Resize(639, 480));
    EXPECT_TRUE(s.helper->WaitPrefix("FreeRDP helper 动态分辨率请求越界（639x480", kWait));

    // No frame at all, yet the no-frames watch is not armed.
    std::this_thread::sleep_until(active + 5500ms);
    EXPECT_TRUE(s.helper->process().Running()) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->LinesWith("RAVLO-RDP-FALLBACK").empty());
    EXPECT_EQ(s.helper->LinesWith(kUnsupported).size(), 1u);
    EXPECT_TRUE(s.helper->LinesWith("FreeRDP helper 动态分辨率通道已就绪").empty());
    EXPECT_TRUE(s.server.PendingEvents("disp layout").empty());
}

TEST(Resize, ServerWithoutFramesEndsTheSessionWithTheFallback) {
    RdpServerOptions options;
    options.frames = false;
    Session s({}, options);
    ASSERT_TRUE(s.server.WaitEvent("activated", kWait)) << s.server.Diagnostics();
    const auto active = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.helper->WaitLine(
        "FreeRDP helper 动态分辨率启用后 4 秒内没有任何帧，判定该目标不适用，干净退出（退出码 6）", 10s))
        << s.helper->StderrSoFar();
    const auto waited = std::chrono::steady_clock::now() - active;
    EXPECT_GE(waited, 2500ms);
    EXPECT_LE(waited, 7000ms);
    EXPECT_TRUE(s.helper->WaitLine("RAVLO-RDP-FALLBACK no-frames", 1s));
    EXPECT_TRUE(s.helper->WaitLine("RAVLO-HELPER-EXIT dynamic-resolution-fallback", kWait)) << s.helper->StderrSoFar();
    const auto status = s.helper->WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 6);
    EXPECT_EQ(s.helper->LinesWith("RAVLO-HELPER-EXIT").size(), 1u);
    EXPECT_EQ(s.helper->Frames().frames, 0u);
}

TEST(Resize, AFirstFrameBeforeTheDeadlineDisarmsTheNoFramesWatch) {
    RdpServerOptions options;
    options.frames = false;
    Session s({}, options);
    ASSERT_TRUE(s.server.WaitEvent("activated", kWait)) << s.server.Diagnostics();
    const auto active = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(active + 2000ms);
    ASSERT_EQ(s.server.Command("frames on"), "ok");
    ASSERT_EQ(s.server.Command("paint 1 2 3"), "ok");
    ASSERT_TRUE(s.helper->WaitFrames([](const FrameView& v) { return v.frames > 0; }, kWait));
    ASSERT_EQ(s.server.Command("frames off"), "ok");
    std::this_thread::sleep_until(active + 6500ms);
    EXPECT_TRUE(s.helper->process().Running()) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->LinesWith("RAVLO-RDP-FALLBACK").empty());
}

// Input written without pacing while the connection reactivates after a desktop resize: the
// session goes on, and every pointer move reaches the server in order once it is active again.
struct InputDuringResizeCase {
    const char* label;
    bool server_side;  // the server resizes; otherwise the parent asks for the size
};

class InputDuringResize : public ::testing::TestWithParam<InputDuringResizeCase> {};

TEST_P(InputDuringResize, IsDeliveredAfterTheReactivation) {
    std::unique_ptr<Session> session;
    ASSERT_NO_FATAL_FAILURE(StartForLayouts(session, true));
    Session& s = *session;

    // Pointer moves stream without pause, in batches of several pipe loads, from before the
    // resize until frames of the new size have come.
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> batches{0};
    constexpr std::uint32_t kBatch = 4000;
    std::thread writer([&] {
        for (std::uint32_t b = 0; !stop; ++b) {
            std::string burst = b == 0 && !GetParam().server_side ? helper_records::input_record(9, 800, 600) : "";
            for (std::uint32_t i = 0; i < kBatch; ++i) burst += helper_records::input_record(1, i % 1000, b);
            if (!s.helper->process().Write(burst)) return;
            ++batches;
        }
    });
    if (GetParam().server_side) {
        while (batches == 0) std::this_thread::yield();
        EXPECT_EQ(s.server.Command("resize 800 600"), "ok");
    }
    const bool resized = s.helper->WaitFrames([](const FrameView& v) { return v.desktop_width == 800; }, kWait);
    stop = true;
    writer.join();
    ASSERT_TRUE(resized) << s.helper->StderrSoFar();
    ASSERT_TRUE(s.helper->Record(1, 4321, 1234));
    EXPECT_TRUE(s.server.WaitEvent("input mouse 0x0800 4321 1234", kWait)) << s.helper->StderrSoFar();
    ASSERT_TRUE(s.helper->process().Running()) << s.helper->StderrSoFar();
    EXPECT_TRUE(s.helper->LinesWith("RAVLO-HELPER-EXIT").empty());
    // The moves did meet the reactivation (the line comes before the held moves go out).
    EXPECT_TRUE(s.helper->WaitPrefix("FreeRDP helper 连接已重新激活，发送暂存的", kWait)) << s.helper->StderrSoFar();

    // Every move arrived once, in the order written.
    std::vector<std::string> moves;
    for (const std::string& e : s.server.AllEvents())
        if (e.rfind("input mouse 0x0800 ", 0) == 0) moves.push_back(e);
    ASSERT_EQ(moves.size(), batches * kBatch + 1);
    for (std::uint32_t n = 0; n < batches * kBatch; ++n)
        ASSERT_EQ(moves[n], "input mouse 0x0800 " + std::to_string(n % kBatch % 1000) + " " + std::to_string(n / kBatch))
            << "move " << n;

    // Input after the reactivation goes straight through.
    ASSERT_TRUE(s.helper->Record(4, 0, 0, 0x1E, 1));
    EXPECT_TRUE(s.server.WaitEvent("input key", kWait));
}

INSTANTIATE_TEST_SUITE_P(Sides, InputDuringResize,
                         ::testing::Values(InputDuringResizeCase{"asked_by_the_parent", false},
                                           InputDuringResizeCase{"started_by_the_server", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ravlo::testing
