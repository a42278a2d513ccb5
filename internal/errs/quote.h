// Double-quoted, escaped form of a text, as the client prints names inside its messages
// ("unknown command \"x\""): printable characters as they are, the usual backslash escapes,
// \xNN for each byte that is not valid UTF-8, \uNNNN or \UNNNNNNNN for other characters.
#pragma once

#include <string>
#include <string_view>

namespace errs {

std::string Quote(std::string_view text);

// Decodes one UTF-8 sequence at the front of `text`. Returns the code point and sets `size` to the
// bytes used; an invalid or truncated sequence gives -1 with size 1 (size 0 for empty input).
int DecodeRune(std::string_view text, size_t& size);

// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, int rune);

}  // namespace errs
