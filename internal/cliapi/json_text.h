// How the client reads JSON text from the application, for its answers and its shell messages
// alike.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "errs/errs.h"

namespace cliapi {

// Reads `text` as exactly one JSON value with nothing but white space around it. Each byte that
// is not part of valid UTF-8 reads as U+FFFD (inside a string; anywhere else it is a syntax error
// either way), and a leading byte-order mark is no JSON. On failure returns the reader's error
// and leaves `out` unchanged.
errs::error ParseJSON(std::string_view text, nlohmann::ordered_json& out);

}  // namespace cliapi
