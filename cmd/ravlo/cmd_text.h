// Text helpers of the commands: Unicode trimming and lower-casing for the host filter and the
// exec check, UTF-8 validity, and the escaping of path segments and query components.
#pragma once

#include <string>
#include <string_view>

namespace ravlo {

// `text` without Unicode white space at either end.
std::string_view trimSpace(std::string_view text);

// Each character mapped by the simple lower-case mapping; a byte that is not valid UTF-8 becomes
// U+FFFD.
std::string lowerText(std::string_view text);

bool validUTF8(std::string_view text);

// One path segment: letters, digits and - . _ ~ $ & + : = @ stay; every other byte is %XX.
std::string escapePathSegment(std::string_view text);

// A query key or value: letters, digits and - _ . ~ stay, a blank becomes "+", every other byte
// is %XX.
std::string escapeQueryComponent(std::string_view text);

}  // namespace ravlo
