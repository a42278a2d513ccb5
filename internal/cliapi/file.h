// Whole-file reads with the platform's wording of failures.
#pragma once

#include <string>
#include <utility>

#include "errs/errs.h"

namespace cliapi {

// The whole file, or "open <path>: <reason>" / "read <path>: <reason>" (a directory gives
// "read <path>: is a directory").
std::pair<std::string, errs::error> ReadFile(const std::string& path);

}  // namespace cliapi
