// The interactive shell: `ravlo-cli shell <sessionID> [--cols N] [--rows N]` attaches the local
// terminal to a shell that the desktop application runs on one of its sessions, over a WebSocket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "client.h"
#include "shell_conn.h"
#include "shell_context.h"
#include "shell_unix.h"

namespace ravlo {

// The initial size: each value greater than 0 is kept; a missing one comes from the terminal on
// standard output, or 80 columns by 24 rows when that cannot be read.
std::pair<int64_t, int64_t> resolveShellSize(int64_t cols, int64_t rows);

// Opens the shell WebSocket of a session. Exactly one of the two results is set.
std::pair<std::shared_ptr<shellConn>, errs::error> dialShell(client& c, shellContext& ctx,
                                                             const std::string& sessionID, int64_t cols,
                                                             int64_t rows);

// The address of a session's shell: baseURL with "ws://", the escaped identifier and the size.
std::string shellAddress(const std::string& baseURL, const std::string& sessionID, int64_t cols, int64_t rows);

// Carries the conversation until the application ends it: the reader on the calling thread, a
// standard-input pump and a window-size watcher beside it. `resizes` is already subscribed to
// window changes.
errs::error runShellSession(client& c, const std::shared_ptr<shellContext>& ctx,
                            const std::shared_ptr<shellConn>& conn, shellResizeQueue& resizes, int stdinFd,
                            int64_t cols, int64_t rows);

}  // namespace ravlo
