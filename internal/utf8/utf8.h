// UTF-8 text rules shared by the client's packages.
#pragma once

#include <string_view>

namespace utf8 {

// `text` without the leading and trailing Unicode White_Space characters. Bytes that are not
// valid UTF-8 count as characters that are not white space.
std::string_view TrimSpace(std::string_view text);

// True when every byte of `text` belongs to a valid UTF-8 sequence.
bool Valid(std::string_view text);

}  // namespace utf8
