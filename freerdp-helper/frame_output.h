// Frame records on standard output: a 44-byte header and the rows of the painted rectangle.
#pragma once

#include "helper_context.h"

#include <freerdp/codec/color.h>

#include <cstddef>
#include <cstdint>

struct helper_frame_rect {
    uint32_t x, y, width, height;
};

// Composes the little-endian header byte by byte.
void helper_compose_frame_header(uint8_t header[HELPER_FRAME_HEADER_SIZE], uint64_t seq,
                                 uint32_t desktop_width, uint32_t desktop_height,
                                 const helper_frame_rect& rect);

// The layout the renderer draws in: FreeRDP's native 32-bit order (blue, green, red, alpha in
// memory), which its decoders fill without converting each pixel. Frame rows leave the process
// in red, green, blue, alpha order; the writer turns them around as it writes them.
constexpr UINT32 HELPER_SURFACE_FORMAT = PIXEL_FORMAT_BGRA32;

// Copies `pixels` pixels from blue, green, red, alpha order to red, green, blue, alpha order;
// `src` and `dst` do not overlap.
void helper_bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t pixels);

// Writes the header and the rectangle's rows, read from a surface in HELPER_SURFACE_FORMAT of
// the given stride and turned into red, green, blue, alpha order, to `fd`: header and rows go
// through a staging buffer in writes of at most 256 KiB (one write for a small rectangle).
// Only the main thread writes frames. A partial write goes on with the remaining bytes; false
// only when a write fails with an error.
bool helper_write_frame(int fd, const uint8_t header[HELPER_FRAME_HEADER_SIZE],
                        const uint8_t* surface, uint32_t stride, const helper_frame_rect& rect);

// Checks a painted region against the desktop: x, y >= 0, width, height >= 1, and the region
// inside the desktop, all in signed arithmetic without overflow.
bool helper_frame_rect_valid(int32_t x, int32_t y, int32_t w, int32_t h, int32_t desktop_width,
                             int32_t desktop_height);

BOOL helper_begin_paint(rdpContext* context);
BOOL helper_end_paint(rdpContext* context);
BOOL helper_desktop_resize(rdpContext* context);
