// Text helpers of the commands: lower-casing for the host filter and the escaping of path
// segments and query components (trimming and UTF-8 validity are in utf8/utf8.h).
#pragma once

#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace ravlo {

// Each character mapped by the simple lower-case mapping; a byte that is not valid UTF-8 becomes
// U+FFFD.
std::string lowerText(std::string_view text);

// One path segment: letters, digits and - . _ ~ $ & + : = @ stay; every other byte is %XX.
std::string escapePathSegment(std::string_view text);

// A query key or value: letters, digits and - _ . ~ stay, a blank becomes "+", every other byte
// is %XX.
std::string escapeQueryComponent(std::string_view text);

}  // namespace ravlo
