// Unit-suffixed durations: one or more decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), with an optional sign in front; a lone "0" needs no unit.
#include <cstdint>

#include "entry.h"

namespace ravlo {
namespace {

uint64_t unitScale(std::string_view unit) {
    if (unit == "ns") return 1;
    if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
    if (unit == "ms") return 1000 * 1000;
    if (unit == "s") return 1000ull * 1000 * 1000;
    if (unit == "m") return 60ull * 1000 * 1000 * 1000;
    if (unit == "h") return 3600ull * 1000 * 1000 * 1000;
    return 0;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

bool parseDuration(std::string_view s, std::chrono::nanoseconds& result) {
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") {
        result = std::chrono::nanoseconds(0);
        return true;
    }
    if (s.empty()) return false;
    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return false;
        // Whole part.
        uint64_t whole = 0;
        size_t i = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            if (whole > (kLimit - 1) / 10) return false;
            whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
            if (whole > kLimit) return false;
        }
        const bool hadWhole = i > 0;
        s.remove_prefix(i);
        // Fraction: digits past what fits are read and ignored.
        uint64_t fraction = 0;
        double scale = 1;
        bool hadFraction = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t j = 0;
            bool overflow = false;
            for (; j < s.size() && isDigit(s[j]); ++j) {
                if (overflow) continue;
                if (fraction > (kLimit - 1) / 10) {
                    overflow = true;
                    continue;
                }
                fraction = fraction * 10 + static_cast<uint64_t>(s[j] - '0');
                scale *= 10;
            }
            hadFraction = j > 0;
            s.remove_prefix(j);
        }
        if (!hadWhole && !hadFraction) return false;
        // Unit.
        size_t k = 0;
        while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
        if (k == 0) return false;
        const uint64_t unit = unitScale(s.substr(0, k));
        if (unit == 0) return false;
        s.remove_prefix(k);
        if (whole > kLimit / unit) return false;
        whole *= unit;
        if (fraction > 0) {
            whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
            if (whole > kLimit) return false;
        }
        // Each term fits on its own; their sum must too (checked before adding, so it cannot wrap).
        if (whole > kLimit - total) return false;
        total += whole;
    }
    if (negative) {
        result = std::chrono::nanoseconds(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
        return true;
    }
    if (total > kLimit - 1) return false;
    result = std::chrono::nanoseconds(static_cast<int64_t>(total));
    return true;
}

}  // namespace ravlo
