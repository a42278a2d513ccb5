#include "handshake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cliapi {
namespace {

// The whole file, or "open <path>: <reason>" / "read <path>: <reason>".
std::pair<std::string, errs::error> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"", errs::PathErr("open", path, errno)};
    std::string content;
    char buffer[8192];
    errs::error failure;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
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

}  // namespace

std::pair<Handshake, errs::error> ReadHandshake(const std::string& path) {
    auto [content, readErr] = readFile(path);
    if (readErr) return {{}, readErr};
    Handshake h;
    if (errs::error e = Decode(content, h)) return {{}, errs::Context("cliapi: decode handshake", e)};
    if (h.Version != 1) {
        return {{}, errs::New("cliapi: handshake version " + std::to_string(h.Version) + " is not supported")};
    }
    if (h.Port < 1 || h.Port > 65535) return {{}, errs::New("cliapi: handshake port is invalid")};
    if (h.Token.empty()) return {{}, errs::New("cliapi: handshake token is empty")};
    return {h, nullptr};
}

}  // namespace cliapi
