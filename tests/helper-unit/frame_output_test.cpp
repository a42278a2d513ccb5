#include "frame_output.h"

#include <freerdp/gdi/gdi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// A software surface as FreeRDP's renderer lays it out, without a connection: the helper's
// paint callbacks only look at the renderer's size, stride, buffer and invalid region.
struct fake_surface {
    helper_context* ctx = static_cast<helper_context*>(calloc(1, sizeof(helper_context)));
    rdpGdi gdi{};
    gdiBitmap primary{};
    GDI_DC dc{};
    GDI_WND wnd{};
    GDI_RGN invalid{};
    std::vector<uint8_t> pixels;

    fake_surface(int width, int height, uint32_t stride) : pixels(static_cast<size_t>(stride) * height) {
        gdi.width = width;
        gdi.height = height;
        gdi.stride = stride;
        gdi.primary_buffer = pixels.data();
        gdi.primary = &primary;
        primary.hdc = &dc;
        dc.hwnd = &wnd;
        wnd.invalid = &invalid;
        invalid.null = TRUE;
        ctx->common.context.gdi = &gdi;
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ~fake_surface() { free(ctx); }
    rdpContext* context() { return &ctx->common.context; }
    void paint(int x, int y, int w, int h) {
        invalid = {};
        invalid.x = x;
        invalid.y = y;
        invalid.w = w;
        invalid.h = h;
        invalid.null = FALSE;
        wnd.ninvalid = 3;
    }
};

// Points standard output at a pipe for the life of the object and collects what was written.
struct captured_stdout {
    int saved = dup(STDOUT_FILENO);
    int fds[2] = {-1, -1};
    captured_stdout() {
        EXPECT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        dup2(fds[1], STDOUT_FILENO);
    }
    std::vector<uint8_t> take() {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }
    ~captured_stdout() {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[0]);
        close(fds[1]);
    }
};

}  // namespace

TEST(FrameHeader, IsLittleEndianByteForByte) {
    uint8_t h[HELPER_FRAME_HEADER_SIZE];
    helper_compose_frame_header(h, 0x0102030405060708ull, 1920, 1080, {16, 32, 64, 48});
    const uint8_t expected[HELPER_FRAME_HEADER_SIZE] = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // sequence
        0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0,              // desktop 1920 x 1080
        16, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0,
        0x00, 0x01, 0, 0,  // row bytes 256
        2, 0, 0, 0,        // constant
        0x00, 0x30, 0, 0,  // payload 256 * 48
    };
    EXPECT_EQ(0, memcmp(h, expected, sizeof h));
}

TEST(FrameRect, AcceptsOnlyRegionsInsideTheDesktop) {
    struct rect_case {
        int x, y, w, h;
        bool ok;
    } cases[] = {
        {0, 0, 100, 50, true},     {60, 0, 40, 50, true},  {99, 49, 1, 1, true},
        {-1, 0, 10, 10, false},    {0, -1, 10, 10, false}, {0, 0, 0, 10, false},
        {0, 0, 10, 0, false},      {61, 0, 40, 50, false}, {0, 1, 100, 50, false},
        {1, 0, INT32_MAX, 1, false}, {0, INT32_MAX, 1, INT32_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helper_frame_rect_valid(c.x, c.y, c.w, c.h, 100, 50), c.ok) << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

TEST(EndPaint, WritesOneRecordPerBatchWithPackedRows) {
    fake_surface s(100, 50, 448);  // stride longer than 100 * 4
    captured_stdout out;
    ASSERT_TRUE(helper_begin_paint(s.context()));
    EXPECT_TRUE(helper_end_paint(s.context()));  // nothing drawn: no record
    s.paint(96, 10, 4, 3);                       // right edge on the desktop's edge
    ASSERT_TRUE(helper_end_paint(s.context()));
    s.paint(0, 0, 100, 50);
    ASSERT_TRUE(helper_end_paint(s.context()));

    auto bytes = out.take();
    const size_t first = 44 + 4 * 4 * 3;
    ASSERT_EQ(bytes.size(), first + 44 + 100 * 4 * 50);
    EXPECT_EQ(le32(&bytes[0]), 0u);
    EXPECT_EQ(le32(&bytes[16]), 96u);
    EXPECT_EQ(le32(&bytes[32]), 16u);
    EXPECT_EQ(le32(&bytes[36]), 2u);
    EXPECT_EQ(le32(&bytes[40]), 48u);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(0, memcmp(&bytes[44 + row * 16], &s.pixels[(10 + row) * 448 + 96 * 4], 16)) << "row " << row;
    EXPECT_EQ(le32(&bytes[first]), 1u);
    EXPECT_EQ(le32(&bytes[first + 32]), 400u);
    EXPECT_EQ(le32(&bytes[first + 40]), 400u * 50);
    EXPECT_EQ(s.ctx->frame_seq, 2u);
    EXPECT_EQ(s.ctx->frames_written, 2u);
    EXPECT_TRUE(s.invalid.null);
    EXPECT_EQ(s.wnd.ninvalid, 0);
}

TEST(EndPaint, RefusesRegionsOutsideTheDesktopWithoutWriting) {
    fake_surface s(100, 50, 400);
    captured_stdout out;
    s.paint(90, 0, 11, 5);
    EXPECT_FALSE(helper_end_paint(s.context()));
    EXPECT_TRUE(out.take().empty());
    EXPECT_EQ(s.ctx->frame_seq, 0u);
    EXPECT_FALSE(s.ctx->output_failed);
    EXPECT_FALSE(s.invalid.null);
}

TEST(EndPaint, FailedWriteSetsTheFlagAndKeepsTheRegion) {
    fake_surface s(100, 50, 400);
    signal(SIGPIPE, SIG_IGN);
    {
        captured_stdout out;
        close(out.fds[0]);
        out.fds[0] = -1;
        s.paint(0, 0, 10, 10);
        EXPECT_FALSE(helper_end_paint(s.context()));
    }
    signal(SIGPIPE, SIG_DFL);
    EXPECT_TRUE(s.ctx->output_failed);
    EXPECT_EQ(s.ctx->frames_written, 0u);
    EXPECT_EQ(s.ctx->frame_seq, 1u);  // the number is used up
    EXPECT_FALSE(s.invalid.null);
}

TEST(FrameWriter, WritesTallRectanglesBeyondTheVectorLimit) {
    const uint32_t width = 3, height = 5000, stride = 16;
    std::vector<uint8_t> surface(stride * height);
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<uint8_t>(i);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    });
    uint8_t header[HELPER_FRAME_HEADER_SIZE] = {};
    EXPECT_TRUE(helper_write_frame(fds[1], header, surface.data(), stride, {1, 0, width, height}));
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(got.size(), 44u + width * 4 * height);
    for (uint32_t row = 0; row < height; row += 997)
        EXPECT_EQ(0, memcmp(&got[44 + row * 12], &surface[row * stride + 4], 12)) << row;
}

// A writer that is interrupted by signals while the pipe is full gets partial counts from the
// kernel; the record must still arrive whole.
TEST(FrameWriter, GoesOnAfterPartialWrites) {
    struct sigaction action{}, saved{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    const uint32_t width = 200, height = 300, stride = 1024;
    std::vector<uint8_t> surface(stride * height);
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<uint8_t>(i * 13 + 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::atomic<bool> done{false};
    std::vector<uint8_t> got;
    std::thread reader([&] {  // takes a few bytes at a time, so the writer blocks again and again
        uint8_t buf[700];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
            got.insert(got.end(), buf, buf + n);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    const pthread_t writer = pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    uint8_t header[HELPER_FRAME_HEADER_SIZE];
    helper_compose_frame_header(header, 7, 256, 300, {8, 0, width, height});
    EXPECT_TRUE(helper_write_frame(fds[1], header, surface.data(), stride, {8, 0, width, height}));
    done = true;
    interrupter.join();
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &saved, nullptr);

    ASSERT_EQ(got.size(), 44u + width * 4 * height);
    EXPECT_EQ(0, memcmp(got.data(), header, 44));
    for (uint32_t row = 0; row < height; ++row)
        ASSERT_EQ(0, memcmp(&got[44 + row * width * 4], &surface[row * stride + 32], width * 4)) << row;
}
