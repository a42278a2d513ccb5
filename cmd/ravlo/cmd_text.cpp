#include "cmd_text.h"

#include <unicode/uchar.h>

#include "errs/quote.h"

namespace ravlo {
namespace {

bool isSpaceRune(int rune) { return rune >= 0 && u_isUWhiteSpace(rune); }

bool unreserved(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '_' || b == '.' || b == '~';
}

void appendEscaped(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0x0F];
}

// The code point that ends just before `end`, and its size; invalid bytes count one by one.
int lastRune(std::string_view text, size_t end, size_t& size) {
    for (size_t back = 1; back <= 4 && back <= end; ++back) {
        size_t n = 0;
        int rune = errs::DecodeRune(text.substr(end - back, back), n);
        if (rune >= 0 && n == back) {
            size = back;
            return rune;
        }
    }
    size = 1;
    return -1;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    size_t size = 0;
    while (!text.empty() && isSpaceRune(errs::DecodeRune(text, size))) text.remove_prefix(size);
    while (!text.empty() && isSpaceRune(lastRune(text, text.size(), size))) text.remove_suffix(size);
    return text;
}

std::string lowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        size_t size = 0;
        int rune = errs::DecodeRune(text, size);
        errs::AppendRune(out, rune < 0 ? 0xFFFD : static_cast<int>(u_tolower(rune)));
        text.remove_prefix(size);
    }
    return out;
}

bool validUTF8(std::string_view text) {
    while (!text.empty()) {
        size_t size = 0;
        if (errs::DecodeRune(text, size) < 0) return false;
        text.remove_prefix(size);
    }
    return true;
}

std::string escapePathSegment(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool keep = unreserved(b) || b == '$' || b == '&' || b == '+' || b == ':' || b == '=' || b == '@';
        if (keep) {
            out += ch;
        } else {
            appendEscaped(out, b);
        }
    }
    return out;
}

std::string escapeQueryComponent(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (unreserved(b)) {
            out += ch;
        } else if (b == ' ') {
            out += '+';
        } else {
            appendEscaped(out, b);
        }
    }
    return out;
}

}  // namespace ravlo
