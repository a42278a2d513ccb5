/*
 * Checks the path from a painted surface to the records on standard output: header layout, colour
 * order, region checks, the paint callbacks and the writing itself. The callback tests use a
 * hand-built surface and a pipe in place of standard output; the writer tests pass a pipe directly
 * and drain it from a second thread. The last test drives two real FreeRDP renderers with the same
 * drawing, one in the helper's surface format and one in red, green, blue, alpha order, and
 * requires identical bytes from both.
 */
#include "frame_output.h"

#include <freerdp/codec/planar.h>
#include <freerdp/codecs.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <winpr/wlog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does not
// fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// What the parent must receive for pixels stored blue, green, red, alpha: red, green, blue, alpha.
std::vector<uint8_t> rgba_of(const uint8_t* bgra, size_t pixels) {
    std::vector<uint8_t> out(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        out[i * 4] = bgra[i * 4 + 2];
        out[i * 4 + 1] = bgra[i * 4 + 1];
        out[i * 4 + 2] = bgra[i * 4];
        out[i * 4 + 3] = bgra[i * 4 + 3];
    }
    return out;
}

// A software surface as FreeRDP's renderer lays it out, without a connection: the helper's
// paint callbacks only look at the renderer's size, stride, buffer and invalid region.
struct fake_surface {
    // Zeroed memory makes the frame counters start at 0 and the failure flag at false, which the
    // tests rely on.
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
        // The renderer structures point into this object's own members and pixel buffer, so it has
        // to stay where it was built; a copy would point at the first object and free `ctx` twice.
        gdi.primary_buffer = pixels.data();
        gdi.primary = &primary;
        primary.hdc = &dc;
        dc.hwnd = &wnd;
        wnd.invalid = &invalid;
        invalid.null = TRUE;
        ctx->common.context.gdi = &gdi;
        // Gives neighbouring bytes different values, starting 3, 10, 17, 24, so a swapped channel
        // or a shifted row shows up in a comparison.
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
        // Any count other than zero will do; it lets a test see that the end of a paint resets it.
        wnd.ninvalid = 3;
    }
};

// Points standard output at a pipe for the life of the object and collects what was written.
struct captured_stdout {
    // Keeps the real standard output reachable so the destructor can put it back.
    int saved = dup(STDOUT_FILENO);
    int fds[2] = {-1, -1};
    captured_stdout() {
        EXPECT_EQ(pipe(fds), 0);
        // Writer and collector share one thread, so everything written before `take` has to fit
        // into the pipe. A full 160 x 120 record is 76,844 bytes, more than the usual 64 KiB of a
        // Linux pipe.
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        dup2(fds[1], STDOUT_FILENO);
    }
    std::vector<uint8_t> take() {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        // Standard output still holds the write end open, so end of file never comes here; a
        // non-blocking read fails once the pipe is empty and that ends the loop.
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
    // The sequence uses eight different bytes so that any misplaced one is visible. 1920 is 0x0780
    // and appears as 80 07; the payload of 64 * 4 * 48 = 12,288 bytes is 0x3000 and appears as 00
    // 30.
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

TEST(PixelOrder, SwapsRedAndBlueAndKeepsAlphaAtEveryLengthAndOffset) {
    // Three spare bytes let the longest run, 40 pixels, start at offset 3 and still end inside the
    // buffer.
    std::vector<uint8_t> src(4 * 40 + 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + 5);
    // Offsets 1 and 3 start the source off a pixel boundary. The lengths lie on and around 4, 8,
    // 16 and 32, where a loop that handles several pixels at once would hand over to its
    // remainder.
    for (size_t offset : {0, 1, 3})
        for (size_t pixels : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 40}) {
            // The four extra bytes are a guard: the first one has to keep its 0xEE after the
            // conversion.
            std::vector<uint8_t> dst(pixels * 4 + 4, 0xEE);
            helper_bgra_to_rgba(src.data() + offset, dst.data(), pixels);
            const auto want = rgba_of(src.data() + offset, pixels);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << pixels << " pixels at " << offset;
            EXPECT_EQ(dst[pixels * 4], 0xEE) << "wrote past " << pixels << " pixels";
        }
}

TEST(FrameRect, AcceptsOnlyRegionsInsideTheDesktop) {
    // The desktop is 100 x 50, so x 60 with width 40 just fits and x 61 does not. The INT32_MAX
    // rows catch a check that adds position and size in 32 bits: 1 + INT32_MAX does not fit there
    // and could wrap to a negative number that passes as small.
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
    // Each surface row has 48 bytes of padding behind its 400 bytes of pixels; none of it may
    // appear in a record.
    fake_surface s(100, 50, 448);  // stride longer than 100 * 4
    captured_stdout out;
    ASSERT_TRUE(helper_begin_paint(s.context()));
    EXPECT_TRUE(helper_end_paint(s.context()));  // nothing drawn: no record
    s.paint(96, 10, 4, 3);                       // right edge on the desktop's edge
    ASSERT_TRUE(helper_end_paint(s.context()));
    s.paint(0, 0, 100, 50);
    ASSERT_TRUE(helper_end_paint(s.context()));

    auto bytes = out.take();
    // The first record is a 44-byte header and 4 pixels * 4 bytes * 3 rows, 92 bytes in all, so
    // the second header starts at byte 92.
    const size_t first = 44 + 4 * 4 * 3;
    ASSERT_EQ(bytes.size(), first + 44 + 100 * 4 * 50);
    EXPECT_EQ(le32(&bytes[0]), 0u);
    EXPECT_EQ(le32(&bytes[16]), 96u);
    EXPECT_EQ(le32(&bytes[32]), 16u);
    EXPECT_EQ(le32(&bytes[36]), 2u);
    EXPECT_EQ(le32(&bytes[40]), 48u);
    // Rows lie 448 bytes apart on the surface but 16 bytes apart in the record. Row 0 starts at
    // surface byte 10 * 448 + 96 * 4 = 4864.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(0, memcmp(&bytes[44 + row * 16], rgba_of(&s.pixels[(10 + row) * 448 + 96 * 4], 4).data(), 16)) << "row " << row;
    EXPECT_EQ(le32(&bytes[first]), 1u);
    EXPECT_EQ(le32(&bytes[first + 32]), 400u);
    EXPECT_EQ(le32(&bytes[first + 40]), 400u * 50);
    // Three paints ended but only two had drawn something; the empty one takes no sequence number,
    // so the parent sees no gap.
    EXPECT_EQ(s.ctx->frame_seq, 2u);
    EXPECT_EQ(s.ctx->frames_written, 2u);
    EXPECT_TRUE(s.invalid.null);
    EXPECT_EQ(s.wnd.ninvalid, 0);
}

TEST(EndPaint, RefusesRegionsOutsideTheDesktopWithoutWriting) {
    fake_surface s(100, 50, 400);
    captured_stdout out;
    // 90 + 11 = 101, one column beyond the desktop.
    s.paint(90, 0, 11, 5);
    EXPECT_FALSE(helper_end_paint(s.context()));
    EXPECT_TRUE(out.take().empty());
    // A refused region uses up no sequence number and does not count as an output failure. It also
    // stays marked as invalid.
    EXPECT_EQ(s.ctx->frame_seq, 0u);
    EXPECT_FALSE(s.ctx->output_failed);
    EXPECT_FALSE(s.invalid.null);
}

TEST(EndPaint, FailedWriteSetsTheFlagAndKeepsTheRegion) {
    fake_surface s(100, 50, 400);
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test process; when
    // ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    {
        captured_stdout out;
        close(out.fds[0]);
        // Keeps the destructor from closing this number a second time, when it might already
        // belong to another descriptor.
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

TEST(FrameWriter, WritesTallRectanglesInSeveralWrites) {
    // Each surface row holds four pixels and the rectangle takes the last three, starting at byte
    // 4. The payload is 12 bytes * 5000 rows = 60,000 bytes.
    const uint32_t width = 3, height = 5000, stride = 16;
    std::vector<uint8_t> surface(stride * height);
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<uint8_t>(i);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> got;
    // Drains the pipe while the main thread writes, so the record does not depend on the pipe's
    // capacity.
    std::thread reader([&] {
        uint8_t buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    });
    uint8_t header[HELPER_FRAME_HEADER_SIZE] = {};
    EXPECT_TRUE(helper_write_frame(fds[1], header, surface.data(), stride, {1, 0, width, height}));
    // Closing the write end ends the reader's loop, and the join has to come before `got` is
    // looked at, because nothing else orders the two threads.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(got.size(), 44u + width * 4 * height);
    // The surface pattern repeats every 16 rows. Steps of 997 rows land on different places in
    // that pattern, so a misplaced row cannot match by chance in all samples.
    for (uint32_t row = 0; row < height; row += 997)
        EXPECT_EQ(0, memcmp(&got[44 + row * 12], rgba_of(&surface[row * stride + 4], width).data(), 12)) << row;
}

// A writer that is interrupted by signals while the pipe is full gets partial counts from the
// kernel; the record must still arrive whole.
TEST(FrameWriter, GoesOnAfterPartialWrites) {
    struct sigaction action{}, saved{};
    // The handler does nothing; its presence keeps the signal from ending the process. No
    // SA_RESTART flag is set, so a blocked write returns early, with a partial count or EINTR,
    // instead of being resumed by the kernel.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    const uint32_t width = 200, height = 300, stride = 1024;
    std::vector<uint8_t> surface(stride * height);
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = static_cast<uint8_t>(i * 13 + 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With room for only 4,096 bytes the 240,044-byte record fills the pipe many times over, which
    // gives the signals blocked writes to interrupt.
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
    // The signal has to hit the thread that writes; one sent to the process could be delivered to
    // the reader or the interrupter.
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
    // The interrupter has to be stopped and joined before the old action is restored further down,
    // since the default action of SIGUSR1 would end the process.
    done = true;
    interrupter.join();
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &saved, nullptr);

    ASSERT_EQ(got.size(), 44u + width * 4 * height);
    EXPECT_EQ(0, memcmp(got.data(), header, 44));
    // Compares each row, because one lost or repeated byte shifts everything behind it.
    for (uint32_t row = 0; row < height; ++row)
        ASSERT_EQ(0, memcmp(&got[44 + row * width * 4], rgba_of(&surface[row * stride + 32], width).data(), width * 4)) << row;
}

namespace {

// FreeRDP's software renderer in one surface layout, without a connection, drawn into through
// the same update callbacks a session's updates reach.
struct offline_renderer {
    freerdp* instance = freerdp_new();
    // True only when the codecs and the renderer are all set up. The destructor also uses it to
    // know whether there is a renderer to free.
    bool ready = false;

    offline_renderer(UINT32 format, UINT32 width, UINT32 height) {
        // FreeRDP's log lines would land among the records on standard output.
        wLogAppender* appender = WLog_SetLogAppenderType(WLog_GetRoot(), WLOG_APPENDER_CONSOLE)
                                     ? WLog_GetLogAppender(WLog_GetRoot())
                                     : nullptr;
        if (!instance || !appender || !WLog_ConfigureAppender(appender, "outputstream", const_cast<char*>("stderr")))
            return;
        // Has to be set before the context is made, as FreeRDP allocates that many bytes; the
        // paint callbacks treat the context as a `helper_context`.
        instance->ContextSize = sizeof(helper_context);
        if (!freerdp_context_new(instance)) return;
        rdpSettings* settings = instance->context->settings;
        // The size has to be in the settings before `gdi_init`, which makes its surface from them.
        freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, width);
        freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, height);
        freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
        // A connection would make the codecs; the bitmap updates need them.
        instance->context->codecs = freerdp_client_codecs_new(0);
        ready = instance->context->codecs &&
                freerdp_client_codecs_prepare(instance->context->codecs,
                                              FREERDP_CODEC_INTERLEAVED | FREERDP_CODEC_PLANAR, width, height) &&
                gdi_init(instance, format);
    }
    ~offline_renderer() {
        // The renderer goes first, while its context still exists. The codecs made by hand follow,
        // and their pointer is cleared so that freeing the context cannot reach them again.
        if (ready) gdi_free(instance);
        if (instance && instance->context) {
            freerdp_client_codecs_free(instance->context->codecs);
            instance->context->codecs = nullptr;
            freerdp_context_free(instance);
        }
        freerdp_free(instance);
    }
    rdpContext* context() const { return instance->context; }
    rdpGdi* gdi() const { return instance->context->gdi; }
};

// The records as the helper sent them while its surface held red, green, blue, alpha: the
// header, then each row of the region copied straight from the surface.
void append_straight_record(const offline_renderer& r, uint64_t seq, std::vector<uint8_t>& out) {
    rdpGdi* gdi = r.gdi();
    HGDI_RGN region = gdi->primary->hdc->hwnd->invalid;
    // An empty batch adds nothing; the caller tells this from the unchanged size of `out` and
    // keeps its sequence number.
    if (region->null) return;
    const helper_frame_rect rect{static_cast<uint32_t>(region->x), static_cast<uint32_t>(region->y),
                                 static_cast<uint32_t>(region->w), static_cast<uint32_t>(region->h)};
    uint8_t header[HELPER_FRAME_HEADER_SIZE];
    helper_compose_frame_header(header, seq, static_cast<uint32_t>(gdi->width), static_cast<uint32_t>(gdi->height),
                                rect);
    out.insert(out.end(), header, header + sizeof header);
    for (uint32_t row = 0; row < rect.height; ++row) {
        // Skips whole rows by the stride, which may include padding, then four bytes for each
        // pixel left of the region.
        const uint8_t* p = gdi->primary_buffer + (rect.y + row) * gdi->stride + rect.x * 4;
        out.insert(out.end(), p, p + rect.width * 4);
    }
}

// Test pictures: every byte differs from its neighbours, alpha included.
std::vector<uint8_t> gradient(uint32_t width, uint32_t height, uint8_t alpha_step) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &px[(y * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>((x + y) * 3);
            // A step of 0 makes every pixel opaque. With a step of 3 the pixel at x + y = 10 gets
            // alpha 225, and larger sums wrap around within the byte.
            p[3] = static_cast<uint8_t>(0xFF - (x + y) * alpha_step);
        }
    return px;
}

BOOL paint_bitmap(rdpContext* ctx, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bpp, bool compressed,
                  std::vector<uint8_t>& data) {
    BITMAP_DATA rect{};
    rect.destLeft = x;
    rect.destTop = y;
    // The right and bottom edges are inclusive: a picture 64 wide at x 90 ends at column 153.
    rect.destRight = x + w - 1;
    rect.destBottom = y + h - 1;
    rect.width = w;
    rect.height = h;
    rect.bitsPerPixel = bpp;
    rect.compressed = compressed;
    rect.bitmapLength = static_cast<UINT32>(data.size());
    rect.bitmapDataStream = data.data();
    BITMAP_UPDATE update{};
    update.number = 1;
    update.rectangles = &rect;
    return ctx->update->BitmapUpdate(ctx, &update);
}

BOOL paint_solid(rdpContext* ctx, int x, int y, int w, int h, uint32_t colour) {
    const OPAQUE_RECT_ORDER order{x, y, w, h, colour};
    return ctx->update->primary->OpaqueRect(ctx, &order);
}

}  // namespace

// The helper's surface layout changes nothing the parent receives: the same drawing gives the
// same records, byte for byte, as a surface in red, green, blue, alpha order sent straight.
TEST(FrameLayout, RecordsMatchAStraightCopyOfARedGreenBlueAlphaSurface) {
    const uint32_t W = 160, H = 120;
    // The two renderers differ only in surface format, so any difference in the records comes from
    // the layout or its conversion.
    offline_renderer straight(PIXEL_FORMAT_RGBA32, W, H);
    offline_renderer helper(HELPER_SURFACE_FORMAT, W, H);
    ASSERT_TRUE(straight.ready && helper.ready);

    std::vector<uint8_t> planar_with_alpha, planar_opaque;
    const auto picture = gradient(64, 48, 3);
    // The second set of flags leaves the alpha plane out of the encoded picture, so both ways of
    // decoding a planar bitmap are covered.
    for (auto [flags, out] : {std::pair{PLANAR_FORMAT_HEADER_RLE, &planar_with_alpha},
                              std::pair{PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, &planar_opaque}}) {
        BITMAP_PLANAR_CONTEXT* planar = freerdp_bitmap_planar_context_new(flags, 64, 48);
        ASSERT_NE(planar, nullptr);
        UINT32 size = 0;
        BYTE* encoded = freerdp_bitmap_compress_planar(planar, picture.data(), PIXEL_FORMAT_BGRA32, 64, 48, 64 * 4,
                                                       nullptr, &size);
        ASSERT_NE(encoded, nullptr);
        // The encoder was given no destination and allocated one itself; the bytes are copied so
        // that its buffer can be freed right away.
        out->assign(encoded, encoded + size);
        free(encoded);
        freerdp_bitmap_planar_context_free(planar);
    }

    // Each entry is drawn once on either surface and ends in at most one record, however many
    // shapes it holds. The 16-bit entry cuts 2,048 gradient bytes to 1,024, two for each of its 32
    // * 16 pixels.
    struct batch {
        const char* name;
        std::function<BOOL(rdpContext*)> draw;
    } batches[] = {
        {"solid colours", [](rdpContext* c) { return paint_solid(c, 0, 0, W, H, 0x3366CC) && paint_solid(c, 10, 20, 30, 40, 0xFF0000); }},
        {"two corners in one batch", [](rdpContext* c) { return paint_solid(c, 2, 3, 5, 5, 0x00FF00) && paint_solid(c, W - 9, H - 4, 9, 4, 0x0000FF); }},
        {"uncompressed 32-bit gradient", [&](rdpContext* c) { auto d = gradient(64, 48, 1); return paint_bitmap(c, 90, 70, 64, 48, 32, false, d); }},
        {"uncompressed 16-bit picture", [&](rdpContext* c) { auto d = gradient(32, 16, 0); d.resize(32 * 16 * 2); return paint_bitmap(c, 5, 100, 32, 16, 16, false, d); }},
        {"planar with alpha", [&](rdpContext* c) { return paint_bitmap(c, 33, 17, 64, 48, 32, true, planar_with_alpha); }},
        {"planar without alpha", [&](rdpContext* c) { return paint_bitmap(c, W - 64, 0, 64, 48, 32, true, planar_opaque); }},
        {"nothing drawn", [](rdpContext*) { return TRUE; }},
    };

    // Standard output is the test's pipe until `got` is taken: no assertion may print before.
    std::vector<uint8_t> expected, got;
    std::vector<std::string> failed;
    uint64_t seq = 0;
    {
        captured_stdout out;
        for (auto& b : batches) {
            const bool drawn = helper_begin_paint(straight.context()) && b.draw(straight.context());
            const size_t before = expected.size();
            append_straight_record(straight, seq, expected);
            // Advances only for a batch that gave a record, matching how the helper numbers its
            // own.
            if (expected.size() != before) ++seq;
            // The region is cleared by hand, since `helper_end_paint` is not called on this
            // renderer: it would put a second set of records into the pipe.
            straight.gdi()->primary->hdc->hwnd->invalid->null = TRUE;
            // Stops at the first step that fails and notes the batch's name for the check after
            // standard output is back.
            if (!drawn || !helper_begin_paint(helper.context()) || !b.draw(helper.context()) ||
                !helper_end_paint(helper.context()))
                failed.push_back(b.name);
        }
        got = out.take();
    }
    EXPECT_EQ(failed, std::vector<std::string>{});
    // Seven batches run and one draws nothing.
    EXPECT_EQ(seq, 6u);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // The pictures reach the records with their alpha, not only opaque pixels.
    size_t translucent = 0;
    // Looks at each fourth byte, where the alpha lies. The 44-byte header is a multiple of four,
    // so the step stays in place across records. The header bytes it meets are the top bytes of
    // small little-endian numbers, thus 0, and are not counted.
    for (size_t i = 3; i < got.size(); i += 4) translucent += got[i] != 0xFF && got[i] != 0;
    EXPECT_GT(translucent, 0u);
}
