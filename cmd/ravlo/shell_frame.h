// The JSON messages of the shell WebSocket and the base64 form of terminal bytes in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlo {

// From the client: {"type", "data"} for input, {"type", "cols", "rows"} for a resize.
struct shellInputFrame {
    std::string Type;
    std::string Data;  // base64 of terminal bytes; left out when empty
    int64_t Cols = 0;  // left out when 0
    int64_t Rows = 0;  // left out when 0
};

// Compact JSON, keys in the order type, data, cols, rows.
std::string encodeShellInputFrame(const shellInputFrame& frame);

// From the application. The code is read per type: an integer for "exit", a text for "error".
struct shellServerFrame {
    std::string Type;
    std::string Data;
    bool hasCode = false;        // the "code" key was present (null included)
    bool codeIsInteger = false;  // it held an integer within the signed 64-bit range
    int64_t codeInteger = 0;
    bool codeIsString = false;
    std::string codeString;
    std::string MessageKey;
};

// Decodes one message by the JSON text rule of the API's answers (bytes that are not UTF-8 read as
// U+FFFD); nothing when it is not a JSON object of the expected field types.
std::optional<shellServerFrame> decodeShellServerFrame(std::string_view text);

// Standard base64 with padding.
std::string encodeBase64(std::string_view bytes);
// Strict standard base64 (line breaks are skipped); nothing when the text is not valid.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace ravlo
