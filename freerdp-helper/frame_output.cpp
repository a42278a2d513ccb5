#include "frame_output.h"

#include "display_control.h"
#include "output.h"

#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/region.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/uio.h>
#include <unistd.h>

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

#ifdef IOV_MAX
constexpr int kMaxVectors = IOV_MAX;
#else
constexpr int kMaxVectors = 1024;
#endif
// One gathered write carries at most this much: a single write far larger than the pipe makes
// writer and reader wake each other for every page, which costs more than a few extra calls.
constexpr size_t kMaxWriteBytes = 256 * 1024;

// Writes the vectors completely. A write that takes fewer bytes than asked (a signal or a stop
// while the pipe is full) goes on with the rest; only an error ends it.
bool write_vectors(int fd, iovec* vectors, int count) {
    while (count > 0) {
        ssize_t written = writev(fd, vectors, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        while (count > 0 && static_cast<size_t>(written) >= vectors->iov_len) {
            written -= static_cast<ssize_t>(vectors->iov_len);
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<uint8_t*>(vectors->iov_base) + written;
            vectors->iov_len -= static_cast<size_t>(written);
        }
    }
    return true;
}

}  // namespace

void helper_compose_frame_header(uint8_t header[HELPER_FRAME_HEADER_SIZE], uint64_t seq,
                                 uint32_t desktop_width, uint32_t desktop_height,
                                 const helper_frame_rect& rect) {
    const uint32_t row_bytes = rect.width * 4u;
    put64(header, seq);
    put32(header + 8, desktop_width);
    put32(header + 12, desktop_height);
    put32(header + 16, rect.x);
    put32(header + 20, rect.y);
    put32(header + 24, rect.width);
    put32(header + 28, rect.height);
    put32(header + 32, row_bytes);
    put32(header + 36, 2);
    put32(header + 40, row_bytes * rect.height);
}

bool helper_write_frame(int fd, const uint8_t header[HELPER_FRAME_HEADER_SIZE],
                        const uint8_t* surface, uint32_t stride, const helper_frame_rect& rect) {
    iovec vectors[kMaxVectors];
    int count = 0;
    size_t pending = HELPER_FRAME_HEADER_SIZE;
    vectors[count++] = {const_cast<uint8_t*>(header), HELPER_FRAME_HEADER_SIZE};
    const size_t row_bytes = static_cast<size_t>(rect.width) * 4u;
    const uint8_t* row = surface + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
    for (uint32_t i = 0; i < rect.height; ++i, row += stride) {
        if (count == kMaxVectors || (count > 0 && pending + row_bytes > kMaxWriteBytes)) {
            if (!write_vectors(fd, vectors, count)) return false;
            count = 0;
            pending = 0;
        }
        vectors[count++] = {const_cast<uint8_t*>(row), row_bytes};
        pending += row_bytes;
    }
    return write_vectors(fd, vectors, count);
}

bool helper_frame_rect_valid(int32_t x, int32_t y, int32_t w, int32_t h, int32_t desktop_width,
                             int32_t desktop_height) {
    if (x < 0 || y < 0 || w < 1 || h < 1) return false;
    // x, w >= 0 here, so the sums are formed in 64 bits without overflow.
    return static_cast<int64_t>(x) + w <= desktop_width && static_cast<int64_t>(y) + h <= desktop_height;
}

BOOL helper_begin_paint(rdpContext* context) {
    if (!context || !context->gdi || !context->gdi->primary || !context->gdi->primary->hdc) return FALSE;
    HGDI_WND hwnd = context->gdi->primary->hdc->hwnd;
    if (!hwnd || !hwnd->invalid) return FALSE;
    hwnd->invalid->null = TRUE;
    return TRUE;
}

BOOL helper_end_paint(rdpContext* context) {
    if (!context || !context->gdi || !context->gdi->primary || !context->gdi->primary->hdc) return FALSE;
    rdpGdi* gdi = context->gdi;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (!hwnd) return FALSE;
    if (!hwnd->invalid || hwnd->invalid->null) return TRUE;

    const HGDI_RGN region = hwnd->invalid;
    if (!helper_frame_rect_valid(region->x, region->y, region->w, region->h, gdi->width, gdi->height))
        return FALSE;

    auto* helper = reinterpret_cast<helper_context*>(context);
    const uint64_t seq = helper->frame_seq++;
    const helper_frame_rect rect{static_cast<uint32_t>(region->x), static_cast<uint32_t>(region->y),
                                 static_cast<uint32_t>(region->w), static_cast<uint32_t>(region->h)};
    uint8_t header[HELPER_FRAME_HEADER_SIZE];
    helper_compose_frame_header(header, seq, static_cast<uint32_t>(gdi->width),
                                static_cast<uint32_t>(gdi->height), rect);
    if (!helper_write_frame(fileno(stdout), header, gdi->primary_buffer, gdi->stride, rect) ||
        fflush(stdout) != 0) {
        helper->output_failed = true;
        return FALSE;
    }
    helper->frames_written++;
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    return TRUE;
}

BOOL helper_desktop_resize(rdpContext* context) {
    if (!context || !context->gdi || !context->settings) return FALSE;
    const UINT32 width = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
    const UINT32 height = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
    helper_display_resize_done(reinterpret_cast<helper_context*>(context));
    helper_line("FreeRDP helper 桌面尺寸已重新协商为 %ux%u\n", width, height);
    return gdi_resize(context->gdi, width, height);
}
