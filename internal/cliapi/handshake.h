// The handshake file cli.json that the running desktop application keeps in its data directory:
// its loopback port and the bearer token of its local API.
#pragma once

#include <string>
#include <utility>

#include "cliapi/records.h"

namespace cliapi {

// Reads and checks the file: version 1, port 1 to 65535, a non-empty token. On failure the record
// is empty.
std::pair<Handshake, errs::error> ReadHandshake(const std::string& path);

}  // namespace cliapi
