// Aligned plain-text tables for text mode.
#pragma once

#include <string>
#include <vector>

#include "client.h"

namespace ravlo {

// Writes the header and the rows, one line each: columns as wide as their widest cell in bytes,
// two blanks between columns, the last cell of a row unpadded and trailing blanks removed.
// Returns the first failure to write ("write output: <cause>").
errs::error writeTable(writer& out, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows);

}  // namespace ravlo
