/*
 * Trims Unicode white space from both ends of a text and checks it for valid UTF-8, one decoded
 * character at a time. TrimSpace returns a view into the caller's bytes, so those must outlive the
 * result.
 */
#include "utf8/utf8.h"

#include <unicode/uchar.h>

#include "errs/quote.h"

namespace utf8 {
namespace {

bool isSpaceRune(int rune) { return rune >= 0 && u_isUWhiteSpace(rune); }

// The code point that ends `text`, and its size; an invalid last byte counts alone (-1).
int lastRune(std::string_view text, size_t& size) {
    // Tries ever longer tails until one decodes exactly to the end: for C3 A9, A9 alone fails and
    // both bytes together succeed.
    for (size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        size_t n = 0;
        const int rune = errs::DecodeRune(text.substr(text.size() - back), n);
        if (rune >= 0 && n == back) {
            size = back;
            return rune;
        }
    }
    size = 1;
    return -1;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
    size_t size = 0;
    while (!text.empty() && isSpaceRune(errs::DecodeRune(text, size))) text.remove_prefix(size);
    while (!text.empty() && isSpaceRune(lastRune(text, size))) text.remove_suffix(size);
    return text;
}

bool Valid(std::string_view text) {
    while (!text.empty()) {
        size_t size = 1;
        // ASCII bytes skip the decoder and advance by the preset size of 1.
        if (static_cast<unsigned char>(text[0]) >= 0x80 && errs::DecodeRune(text, size) < 0) return false;
        text.remove_prefix(size);
    }
    return true;
}

}  // namespace utf8
