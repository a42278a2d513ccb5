/*
 * Writes JSON text by hand: EncodeRequest joins the pairs of a map into one flat object of strings
 * and passes every key and value through EncodeString, which adds the quotes and escapes. Input
 * that is not valid UTF-8 is replaced, not refused, so neither function reports an error.
 */
#include "errs/quote.h"
#include "records.h"

namespace cliapi {

std::string EncodeString(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    while (!s.empty()) {
        const auto b = static_cast<unsigned char>(s[0]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (b < 0x20 || b == '<' || b == '>' || b == '&') {
                        out += "\\u00";
                        out += hex[b >> 4];
                        out += hex[b & 0xF];
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            s.remove_prefix(1);
            continue;
        }
        size_t size = 0;
        const int rune = errs::DecodeRune(s, size);
        if (rune < 0) {
            // The replacement is written as an escape, so the output stays valid UTF-8.
            out += "\\ufffd";
        } else if (rune == 0x2028 || rune == 0x2029) {
            out += rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(0, size));
        }
        s.remove_prefix(size);
    }
    out += '"';
    return out;
}

// The map is sorted by key, so equal bodies give equal text; an empty one gives {}.
std::string EncodeRequest(const std::map<std::string, std::string>& body) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : body) {
        if (!first) out += ',';
        first = false;
        out += EncodeString(key);
        out += ':';
        out += EncodeString(value);
    }
    out += '}';
    return out;
}

}  // namespace cliapi
