/*
 * Converts between UTF-8 bytes and code points and builds escaped, double-quoted text. Quote walks
 * its input with DecodeRune, which reports how many bytes to skip even for a bad sequence, and
 * then copies or escapes that piece. AppendRune is the reverse step and shares no state with the
 * others.
 */
#include "quote.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace errs {

int DecodeRune(std::string_view s, size_t& size) {
    if (s.empty()) {
        size = 0;
        return -1;
    }
    const auto b0 = static_cast<unsigned char>(s[0]);
    // Set before any check, so each failure below consumes one byte and a caller's loop moves on.
    size = 1;
    if (b0 < 0x80) return b0;
    int need;
    int rune;
    int min;
    // The lead byte gives the length and its own payload bits; min is the smallest code point that
    // needs that length. C0, C1 and F5 upwards can start no valid sequence.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; rune = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; rune = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; rune = b0 & 0x07; min = 0x10000; }
    else return -1;
    if (s.size() < static_cast<size_t>(need) + 1) return -1;
    for (int i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return -1;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        rune = (rune << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 giving 0 where min is 0x800, as well as surrogates
    // and values past the Unicode range.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return -1;
    size = static_cast<size_t>(need) + 1;
    return rune;
}

void AppendRune(std::string& out, int r) {
    // A value with no UTF-8 form becomes U+FFFD, so the output stays valid.
    if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        // For 0xE9 the two bytes are C3 and A9.
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool printable(int r) {
    if (r == ' ') return true;
    const auto mask = U_GET_GC_MASK(r);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    // The longest escape, \U with eight digits, takes ten characters and the terminating NUL.
    char buf[16];
    while (!text.empty()) {
        size_t size = 0;
        const int r = DecodeRune(text, size);
        if (r < 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[0]));
            out += buf;
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (printable(r)) {
            out.append(text.substr(0, size));
        } else {
            switch (r) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (r < ' ' || r == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02x", r);
                    else if (r < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", r);
                    else std::snprintf(buf, sizeof buf, "\\U%08x", r);
                    out += buf;
            }
        }
        text.remove_prefix(size);
    }
    out += '"';
    return out;
}

}  // namespace errs
