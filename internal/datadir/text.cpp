// Unicode text rules: White_Space trimming and simple-case-folding comparison.
#include <unicode/uchar.h>

#include "datadir/datadir_internal.h"
#include "errs/quote.h"

namespace datadir {
namespace {

bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character that ends `text` and its size in bytes; an invalid sequence counts as one
// byte that is no character (-1).
int lastRune(std::string_view text, size_t& size) {
    const size_t end = text.size();
    size_t start = end - 1;
    const size_t limit = end >= 4 ? end - 4 : 0;
    while (start > limit && isUtf8Continuation(static_cast<unsigned char>(text[start]))) --start;
    size_t used = 0;
    const int rune = errs::DecodeRune(text.substr(start), used);
    if (rune < 0 || start + used != end) {
        size = 1;
        return -1;
    }
    size = used;
    return rune;
}

}  // namespace

std::string trimSpace(std::string_view text) {
    while (!text.empty()) {
        size_t size = 0;
        const int rune = errs::DecodeRune(text, size);
        if (rune < 0 || !u_isUWhiteSpace(rune)) break;
        text.remove_prefix(size);
    }
    while (!text.empty()) {
        size_t size = 0;
        const int rune = lastRune(text, size);
        if (rune < 0 || !u_isUWhiteSpace(rune)) break;
        text.remove_suffix(size);
    }
    return std::string(text);
}

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

bool equalFold(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        size_t sa = 0, sb = 0;
        const int ra = errs::DecodeRune(a, sa);
        const int rb = errs::DecodeRune(b, sb);
        if (ra < 0 || rb < 0) {
            // A byte that is not valid UTF-8 matches only the same byte.
            if (ra >= 0 || rb >= 0 || a[0] != b[0]) return false;
        } else if (ra != rb && u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) {
            return false;
        }
        a.remove_prefix(sa);
        b.remove_prefix(sb);
    }
    return a.empty() && b.empty();
}

}  // namespace datadir
