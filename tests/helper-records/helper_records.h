// The helper's binary records as its parent writes and reads them: 24-byte input records on
// standard input, 44-byte frame headers on standard output, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace helper_records {

constexpr size_t kInputRecordSize = 24;
constexpr size_t kFrameHeaderSize = 44;

inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// One input record: type, x, y, value, flags and four reserved bytes.
inline std::string input_record(uint32_t type, uint32_t x = 0, uint32_t y = 0, int32_t value = 0,
                                uint32_t flags = 0) {
    std::string out;
    put32(out, type);
    put32(out, x);
    put32(out, y);
    put32(out, static_cast<uint32_t>(value));
    put32(out, flags);
    put32(out, 0);
    return out;
}

// A clipboard-set record (type 7) followed by its payload.
inline std::string clipboard_set_record(std::string_view text) {
    return input_record(7, 0, 0, static_cast<int32_t>(text.size())) + std::string(text);
}

struct frame_header {
    uint64_t seq;
    uint32_t desktop_width, desktop_height, x, y, width, height, row_bytes, constant, payload_bytes;
};

inline frame_header parse_frame_header(const uint8_t* h) {
    frame_header f{};
    f.seq = get32(h) | (static_cast<uint64_t>(get32(h + 4)) << 32);
    f.desktop_width = get32(h + 8);
    f.desktop_height = get32(h + 12);
    f.x = get32(h + 16);
    f.y = get32(h + 20);
    f.width = get32(h + 24);
    f.height = get32(h + 28);
    f.row_bytes = get32(h + 32);
    f.constant = get32(h + 36);
    f.payload_bytes = get32(h + 40);
    return f;
}

// The fields agree with each other: row bytes of the width, payload of the rows, the constant 2.
inline bool frame_header_consistent(const frame_header& f) {
    return f.width >= 1 && f.height >= 1 && f.constant == 2 && f.row_bytes == f.width * 4 &&
           f.payload_bytes == f.row_bytes * f.height;
}

}  // namespace helper_records
