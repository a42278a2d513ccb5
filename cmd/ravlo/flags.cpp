/*
 * Parses command options and the integers they hold. A flagSet first records where each option's
 * value goes; parse then walks the words, stores values through those pointers and leaves the
 * words after the options in rest_. Integers pass through parseInteger, which takes off the sign,
 * and parseMagnitude, which finds the base and checks overflow. Values are stored as they are met,
 * so targets set before a refusal keep their new values.
 */
#include "flags.h"

#include "errs/quote.h"

namespace ravlo {
namespace {

// Sets the ASCII case bit: 'X' (0x58) becomes 'x' (0x78). Other characters may change too, but
// none of them lands in 'a' to 'z', so the range tests on the result accept letters alone.
char lower(char ch) { return static_cast<char>(ch | 0x20); }

// Underscores may stand only between two digits, or between a base prefix and a digit.
bool underscoresOK(std::string_view s) {
    char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        // The prefix counts as a digit, which lets "0x_1" pass.
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    // Still '_' at the end means a trailing underscore, as in "1_", which is refused.
    return saw != '_';
}

enum class numResult { ok, syntax, range };

// The magnitude after the sign, with the base taken from its prefix.
numResult parseMagnitude(std::string_view s, uint64_t& n) {
    n = 0;
    if (s.empty()) return numResult::syntax;
    // Kept with its prefix, because underscoresOK needs to see it after `s` has been shortened.
    const std::string_view whole = s;
    unsigned base = 10;
    if (s[0] == '0') {
        // Three characters are required so that a digit can follow the prefix. A bare "0x" goes to
        // the octal branch, where 'x' counts as 33 and is refused.
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            // A leading 0 means octal: "017" is 15. A lone "0" leaves no digits and yields 0.
            base = 8;
            s.remove_prefix(1);
        }
    }
    // The smallest n for which n * base no longer fits in 64 bits. For base 16 it is 2^60, since
    // 2^60 * 16 is 2^64.
    const uint64_t cutoff = UINT64_MAX / base + 1;
    bool underscores = false;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return numResult::syntax;
        }
        // Any letter gets a value above; this test rejects those outside the base, such as 'g'
        // (16) in hex.
        if (d >= base) return numResult::syntax;
        if (n >= cutoff) return numResult::range;
        n *= base;
        uint64_t next = n + d;
        // The product fits, but adding the digit may still wrap: 18446744073709551610 + 9 comes
        // out as 3, less than before.
        if (next < n) return numResult::range;
        n = next;
    }
    if (underscores && !underscoresOK(whole)) return numResult::syntax;
    return numResult::ok;
}

}  // namespace

errs::error parseInteger(std::string_view text, int64_t& result) {
    static const errs::error parseErr = errs::New("parse error");
    static const errs::error rangeErr = errs::New("value out of range");
    result = 0;
    if (text.empty()) return parseErr;
    bool negative = false;
    std::string_view digits = text;
    if (digits[0] == '+') {
        digits.remove_prefix(1);
    } else if (digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    numResult r = parseMagnitude(digits, magnitude);
    if (r == numResult::syntax) return parseErr;
    // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
    // without the sign are out of range.
    const uint64_t limit = uint64_t{1} << 63;
    if (r == numResult::range || (!negative && magnitude >= limit) || (negative && magnitude > limit)) {
        return rangeErr;
    }
    // Negated as unsigned, where wrapping is defined; for a magnitude of 2^63 a signed negation
    // would overflow.
    result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return nullptr;
}

// Just one of the two pointers is set, and parse tells the option's kind by which one. Declaring a
// name again replaces its target.
void flagSet::text(const std::string& option, std::string* target) { options_[option] = {target, nullptr}; }

void flagSet::integer(const std::string& option, int64_t* target) { options_[option] = {nullptr, target}; }

errs::error flagSet::parse(const std::vector<std::string>& words) {
    static const errs::error helpRequested = errs::New("flag: help requested");
    given_.clear();
    rest_.clear();
    size_t i = 0;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') break;
        size_t dashes = 1;
        if (word[1] == '-') {
            dashes = 2;
            if (word.size() == 2) {  // "--" ends the options and is consumed
                ++i;
                break;
            }
        }
        std::string name = word.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return errs::New("bad flag syntax: " + word);
        ++i;
        bool hasValue = false;
        std::string value;
        // Splits at the first "=", so "--query=a=b" gives the value "a=b", and "--query=" gives an
        // empty value that still counts as given.
        if (size_t eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            hasValue = true;
            name.resize(eq);
        }
        auto it = options_.find(name);
        if (it == options_.end()) {
            // Tested only after the lookup fails, so a command may declare its own "help" or "h".
            if (name == "help" || name == "h") return helpRequested;
            return errs::New("flag provided but not defined: -" + name);
        }
        if (!hasValue && i < words.size()) {
            value = words[i++];
            hasValue = true;
        }
        if (!hasValue) return errs::New("flag needs an argument: -" + name);
        const option& opt = it->second;
        if (opt.integer) {
            int64_t n = 0;
            // On a bad number the target is left untouched, since the result goes to `n` first.
            if (errs::error e = parseInteger(value, n)) {
                return errs::New("invalid value " + errs::Quote(value) + " for flag -" + name + ": " + e->message());
            }
            *opt.integer = n;
        } else if (opt.text) {
            *opt.text = value;
        }
        given_.insert(name);
    }
    // `i` stands at the first word not consumed, so rest_ is empty when the options used up all
    // the words.
    rest_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    return nullptr;
}

}  // namespace ravlo
