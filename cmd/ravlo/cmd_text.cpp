/*
 * Lower-cases text for keyword matching and escapes text for URLs. The escapers work byte by byte,
 * so a multi-byte UTF-8 character becomes one %XX for each of its bytes; they share one unreserved
 * set and differ in the extra bytes they treat specially.
 */
#include "cmd_text.h"

#include <unicode/uchar.h>

#include "errs/quote.h"

namespace ravlo {
namespace {

bool unreserved(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '_' || b == '.' || b == '~';
}

void appendEscaped(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    // High four bits first: 0x2F gives "%2F". The unsigned type keeps the index within 0 to 15 for
    // bytes from 0x80 up.
    out += hex[b >> 4];
    out += hex[b & 0x0F];
}

}  // namespace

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
            // A literal "+" falls to the branch below and becomes "%2B", so it stays distinct from
            // a blank.
            out += '+';
        } else {
            appendEscaped(out, b);
        }
    }
    return out;
}

}  // namespace ravlo
