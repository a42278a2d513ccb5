// Reading a small local file whole: the handshake file, the portable marker, a content file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "errs/errs.h"

namespace files {

// The most a file read here may hold; no real one comes near it.
inline constexpr size_t maxFileBytes = size_t{64} * 1024 * 1024;

// The whole content of the regular file at `path` (symbolic links followed). Anything else fails
// at once rather than blocking or reading without end: "open <path>: not a regular file" for a
// FIFO, socket or device, "read <path>: is a directory" for a folder, "read <path>: file is
// larger than 64 MiB" past the bound; other failures carry the system's wording, "open <path>:
// no such file or directory" recognisable with errs::Is(err, errs::NotExist).
std::pair<std::string, errs::error> ReadRegularFile(const std::string& path);

}  // namespace files
