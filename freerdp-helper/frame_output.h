// Frame records on standard output: a 44-byte header and the rows of the painted rectangle.
#pragma once

#include "helper_context.h"

#include <cstdint>

struct helper_frame_rect {
    uint32_t x, y, width, height;
};

// Composes the little-endian header byte by byte.
void helper_compose_frame_header(uint8_t header[HELPER_FRAME_HEADER_SIZE], uint64_t seq,
                                 uint32_t desktop_width, uint32_t desktop_height,
                                 const helper_frame_rect& rect);

// Writes the header and the rectangle's rows, taken straight from a surface of the given
// stride, to `fd` in gathered writes straight from the surface (one for a small rectangle,
// several of at most 256 KiB for a large one). A partial write goes on with the remaining
// bytes; false only when a write fails with an error.
bool helper_write_frame(int fd, const uint8_t header[HELPER_FRAME_HEADER_SIZE],
                        const uint8_t* surface, uint32_t stride, const helper_frame_rect& rect);

// Checks a painted region against the desktop: x, y >= 0, width, height >= 1, and the region
// inside the desktop, all in signed arithmetic without overflow.
bool helper_frame_rect_valid(int32_t x, int32_t y, int32_t w, int32_t h, int32_t desktop_width,
                             int32_t desktop_height);

BOOL helper_begin_paint(rdpContext* context);
BOOL helper_end_paint(rdpContext* context);
BOOL helper_desktop_resize(rdpContext* context);
