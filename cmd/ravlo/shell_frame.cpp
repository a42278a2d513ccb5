/*
 * Turns shell messages into JSON text and back, and terminal bytes into base64 and back. Encoding
 * builds the object by hand to fix the key order, while decoding walks the parsed keys once and
 * fills a frame. The two layers are separate: the frame functions carry Data as text and neither
 * encode nor check its base64.
 */
#include "shell_frame.h"

#include <boost/beast/core/detail/base64.hpp>
#include <limits>
#include <nlohmann/json.hpp>

#include "cliapi/json_text.h"
#include "cliapi/records.h"

namespace ravlo {
namespace {

using json = nlohmann::ordered_json;

// dump() adds the quotes and escapes, and throws on text that is not valid UTF-8; base64 is plain
// ASCII and passes unchanged.
std::string jsonString(std::string_view text) { return json(std::string(text)).dump(); }

// The characters of the standard alphabet.
struct alphabetTable {
    bool in[256] = {};
    constexpr alphabetTable() {
        for (int c = 'A'; c <= 'Z'; ++c) in[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) in[c] = true;
        for (int c = '0'; c <= '9'; ++c) in[c] = true;
        in[static_cast<unsigned char>('+')] = in[static_cast<unsigned char>('/')] = true;
    }
};
constexpr alphabetTable alphabet;

}  // namespace

std::string encodeShellInputFrame(const shellInputFrame& frame) {
    std::string out = "{\"type\":" + jsonString(frame.Type);
    // A frame of type "resize" with 80 columns, 24 rows and no data becomes
    // {"type":"resize","cols":80,"rows":24}.
    if (!frame.Data.empty()) out += ",\"data\":" + jsonString(frame.Data);
    if (frame.Cols != 0) out += ",\"cols\":" + std::to_string(frame.Cols);
    if (frame.Rows != 0) out += ",\"rows\":" + std::to_string(frame.Rows);
    out += "}";
    return out;
}

std::optional<shellServerFrame> decodeShellServerFrame(std::string_view text) {
    json v;
    if (cliapi::ParseJSON(text, v)) return std::nullopt;
    shellServerFrame frame;
    // A bare null is accepted and gives an empty frame, unlike an array or a number.
    if (v.is_null()) return frame;
    if (!v.is_object()) return std::nullopt;
    static const char* const keys[] = {"type", "data", "code", "messageKey"};
    for (auto& [name, value] : v.items()) {
        int hit = -1;
        for (int i = 0; i < 4 && hit < 0; ++i) {
            if (name == keys[i]) hit = i;
        }
        // Tried only when no key matches exactly. Two spellings can therefore reach the same
        // field, and the later one wins.
        for (int i = 0; i < 4 && hit < 0; ++i) {
            if (cliapi::KeyFoldEqual(name, keys[i])) hit = i;
        }
        if (hit == 2) {  // kept as it came, of any type
            // Every field is reset first, so a later code replaces an earlier one completely: 1
            // followed by "x" leaves codeInteger at 0 and only codeIsString set.
            frame.hasCode = true;
            frame.codeIsInteger = frame.codeIsString = false;
            frame.codeInteger = 0;
            frame.codeString.clear();
            // Must come before the is_number_integer test, which is also true for unsigned values.
            // 9223372036854775808 is one past the signed range, so it leaves hasCode set and both
            // type flags false.
            if (value.is_number_unsigned()) {
                auto u = value.get<uint64_t>();
                if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                    frame.codeIsInteger = true;
                    frame.codeInteger = static_cast<int64_t>(u);
                }
            } else if (value.is_number_integer()) {
                frame.codeIsInteger = true;
                frame.codeInteger = value.get<int64_t>();
            } else if (value.is_string()) {
                frame.codeIsString = true;
                frame.codeString = value.get<std::string>();
            }
            continue;
        }
        if (hit < 0 || value.is_null()) continue;
        if (!value.is_string()) return std::nullopt;
        std::string s = std::move(value.get_ref<std::string&>());
        if (hit == 0) frame.Type = std::move(s);
        else if (hit == 1) frame.Data = std::move(s);
        else frame.MessageKey = std::move(s);
    }
    return frame;
}

std::string encodeBase64(std::string_view bytes) {
    namespace b64 = boost::beast::detail::base64;
    std::string out(b64::encoded_size(bytes.size()), '\0');
    out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    namespace b64 = boost::beast::detail::base64;
    // Declared outside the block because clean may view it until the end.
    std::string stripped;
    std::string_view clean = text;
    if (text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos) {  // skipped
        stripped.reserve(text.size());
        for (char c : text) {
            if (c != '\r' && c != '\n') stripped.push_back(c);
        }
        clean = stripped;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    size_t pads = 0;
    // The length is a multiple of 4 here, so a non-empty text has a second-last character. "TWE="
    // has one pad and "TQ==" two; "T===" also counts two, and its remaining "=" fails the alphabet
    // check below.
    if (!clean.empty() && clean.back() == '=') pads = clean[clean.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i + pads < clean.size(); ++i) {
        if (!alphabet.in[static_cast<unsigned char>(clean[i])]) return std::nullopt;
    }
    std::string out(b64::decoded_size(clean.size()), '\0');
    // decoded_size is an upper bound: "TWE=" reserves 3 bytes and decodes to 2. The decoder stops
    // at a bad character without reporting an error, hence the check beforehand.
    out.resize(b64::decode(out.data(), clean.data(), clean.size()).first);
    return out;
}

}  // namespace ravlo
