/*
 * Turns each region FreeRDP has painted into one frame record on the frame descriptor. A paint
 * cycle starts by marking the invalid region empty; when it ends, the region that drawing has
 * collected is checked against the desktop, described in a header and copied out row by row with
 * red and blue exchanged. The session record carries the sequence number, the count of written
 * frames and the flag that tells of a failed write. A desktop resize goes through here too, so
 * that the surface gets its new size.
 */
#include "frame_output.h"

#include "display_control.h"
#include "output.h"
#include "parent_pipes.h"
#include "write_all.h"

#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/region.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The lowest byte goes first whatever the byte order of the host: 0x01020304 is stored as 04 03 02
// 01.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The low half goes first, so all eight bytes together are little-endian as well.
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// One write carries at most this much: a single write far larger than the pipe makes writer
// and reader wake each other for every page, and a staging buffer of this size stays in cache.
constexpr size_t kMaxWriteBytes = 256 * 1024;

// Writes the bytes completely (see helper_write_all); only an error ends it.
bool write_all(int fd, uint8_t* data, size_t size) {
    iovec piece{data, size};
    return helper_write_all(fd, &piece, 1);
}

}  // namespace

// An 8-byte sequence number and nine 32-bit fields fill the 44 bytes exactly. The row length is
// that of the packed rectangle, not the stride of the surface: a rectangle of 100 by 50 pixels
// announces 400 bytes per row and 20000 bytes in all.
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

void helper_bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t pixels) {
    size_t i = 0;
#ifdef __SSE2__
    // Alpha and green stay; red and blue trade places within each 32-bit pixel.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i swap = _mm_set1_epi32(0x00FF00FF);
    for (; i + 4 <= pixels; i += 4) {
        // Unaligned loads and stores are needed here, because a rectangle may start at any pixel
        // and the first staged row follows a 44-byte header.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
        const __m128i rb = _mm_and_si128(v, swap);
        // Example: the bytes 10 20 30 40 load as 0x40302010. The masked pair 0x00300010 turns into
        // 0x00100030, and with the kept 0x40002000 the result is 0x40102030, stored as 30 20 10
        // 40.
        const __m128i br = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm_or_si128(_mm_and_si128(v, keep), br));
    }
#endif
    // Takes the last one to three pixels after the vector loop, or the whole row where SSE2 is not
    // available.
    for (; i < pixels; ++i) {
        dst[i * 4] = src[i * 4 + 2];
        dst[i * 4 + 1] = src[i * 4 + 1];
        dst[i * 4 + 2] = src[i * 4];
        dst[i * 4 + 3] = src[i * 4 + 3];
    }
}

bool helper_write_frame(int fd, const uint8_t header[HELPER_FRAME_HEADER_SIZE],
                        const uint8_t* surface, uint32_t stride, const helper_frame_rect& rect) {
    const size_t row_bytes = static_cast<size_t>(rect.width) * 4u;
    // Kept between calls so that a frame normally needs no allocation. It has no lock, which is
    // why frames must come from a single thread.
    static std::vector<uint8_t> staging;
    // Room for the header and one full row is the least that works: after a flush the next row
    // must always fit. Only rows wider than 65525 pixels raise this above kMaxWriteBytes.
    const size_t capacity = std::max(kMaxWriteBytes, HELPER_FRAME_HEADER_SIZE + row_bytes);
    if (staging.size() < capacity) {
        // Called from FreeRDP's paint callbacks: nothing may be thrown through them, and a
        // buffer that cannot be had is a failed write (nothing of the record has left yet).
        try {
            staging.resize(capacity);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    memcpy(staging.data(), header, HELPER_FRAME_HEADER_SIZE);
    size_t used = HELPER_FRAME_HEADER_SIZE;
    // The offset is computed in size_t, so a large stride times y does not wrap at 32 bits.
    const uint8_t* row = surface + static_cast<size_t>(rect.y) * stride + static_cast<size_t>(rect.x) * 4u;
    for (uint32_t i = 0; i < rect.height; ++i, row += stride) {
        // Rows are never split between two flushes. At a width of 1920 a row has 7680 bytes, so
        // the header and 34 rows go first, then 34 rows at a time.
        if (used + row_bytes > capacity) {
            if (!write_all(fd, staging.data(), used)) return false;
            used = 0;
        }
        helper_bgra_to_rgba(row, staging.data() + used, rect.width);
        used += row_bytes;
    }
    // At least one row is still staged here, since the loop flushes only just before it adds
    // another.
    return write_all(fd, staging.data(), used);
}

bool helper_frame_rect_valid(int32_t x, int32_t y, int32_t w, int32_t h, int32_t desktop_width,
                             int32_t desktop_height) {
    if (x < 0 || y < 0 || w < 1 || h < 1) return false;
    // x, w >= 0 here, so the sums are formed in 64 bits without overflow.
    return static_cast<int64_t>(x) + w <= desktop_width && static_cast<int64_t>(y) + h <= desktop_height;
}

// Marking the region null makes the drawing that follows start a new one instead of extending the
// last.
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
    // A paint that touched nothing succeeds without a record and uses up no sequence number.
    if (!hwnd->invalid || hwnd->invalid->null) return TRUE;

    const HGDI_RGN region = hwnd->invalid;
    if (!helper_frame_rect_valid(region->x, region->y, region->w, region->h, gdi->width, gdi->height))
        return FALSE;

    // The cast holds because the client context is the first member of helper_context and itself
    // begins with the rdpContext.
    auto* helper = reinterpret_cast<helper_context*>(context);
    // The number is taken before the write, so numbering starts at 0 and a failed write uses up
    // its number without counting in frames_written.
    const uint64_t seq = helper->frame_seq++;
    const helper_frame_rect rect{static_cast<uint32_t>(region->x), static_cast<uint32_t>(region->y),
                                 static_cast<uint32_t>(region->w), static_cast<uint32_t>(region->h)};
    uint8_t header[HELPER_FRAME_HEADER_SIZE];
    helper_compose_frame_header(header, seq, static_cast<uint32_t>(gdi->width),
                                static_cast<uint32_t>(gdi->height), rect);
    if (!helper_write_frame(helper_frame_fd(), header, gdi->primary_buffer, gdi->stride, rect)) {
        helper->output_failed = true;
        return FALSE;
    }
    helper->frames_written++;
    // Empties the region once its pixels are out, so that they are not sent again.
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    return TRUE;
}

// Reports the new size to the display control, then resizes the GDI surface. Later headers and
// region checks read the size from gdi, so a failed gdi_resize is passed on as the result.
BOOL helper_desktop_resize(rdpContext* context) {
    if (!context || !context->gdi || !context->settings) return FALSE;
    const UINT32 width = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
    const UINT32 height = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
    helper_display_resize_done(reinterpret_cast<helper_context*>(context));
    helper_line("FreeRDP helper 桌面尺寸已重新协商为 %ux%u\n", width, height);
    return gdi_resize(context->gdi, width, height);
}
