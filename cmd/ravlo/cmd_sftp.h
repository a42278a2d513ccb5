// The subcommands of `sftp` that live in files of their own.
#pragma once

#include <string>
#include <vector>

#include "client.h"

namespace ravlo {

// sftp write <sessionID> <path> [--expected-hash H] (--content TEXT | --content-file FILE)
errs::error cmdSftpWrite(client& c, const std::vector<std::string>& args);

}  // namespace ravlo
