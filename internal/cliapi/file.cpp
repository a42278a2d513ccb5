/*
 * Reads a file to its end through the system calls, gathering blocks of up to 65536 bytes into one
 * string.
 */
#include "file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cliapi {

std::pair<std::string, errs::error> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"", errs::PathErr("open", path, errno)};
    std::string content;
    char buffer[65536];
    errs::error failure;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is built here because the close below may overwrite errno; bytes already
            // gathered are dropped.
            failure = errs::PathErr("read", path, errno);
            break;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failure) return {"", failure};
    return {std::move(content), nullptr};
}

}  // namespace cliapi
