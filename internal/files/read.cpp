#include "files/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace files {
namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

errs::error notRegular(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return errs::PathErr("read", path, EISDIR);
    return std::make_shared<errs::PathError>("open", path, errs::New("not a regular file"));
}

errs::error tooLarge(const std::string& path) {
    const std::string reason = "file is larger than " + std::to_string(maxFileBytes >> 20) + " MiB";
    return std::make_shared<errs::PathError>("read", path, errs::New(reason));
}

}  // namespace

std::pair<std::string, errs::error> ReadRegularFile(const std::string& path) {
    // The system calls end a path at its first NUL byte; such a path names nothing.
    if (path.find('\0') != std::string::npos) return {"", errs::PathErr("open", path, EINVAL)};
    // Look before opening: opening a FIFO waits for a writer, and opening a device may act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {"", errs::PathErr("open", path, errno)};
    if (!S_ISREG(st.st_mode)) return {"", notRegular(path, st)};
    if (static_cast<unsigned long long>(st.st_size) > maxFileBytes) return {"", tooLarge(path)};

    // Non-blocking and without a controlling terminal, in case the path was swapped since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {"", errs::PathErr("open", path, errno)};
    const Descriptor guard{fd};
    if (::fstat(fd, &st) != 0) return {"", errs::PathErr("read", path, errno)};
    if (!S_ISREG(st.st_mode)) return {"", notRegular(path, st)};

    // The size is a hint only: the file may grow or shrink while it is read.
    std::string content;
    content.reserve(std::min(static_cast<size_t>(st.st_size), maxFileBytes) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {"", errs::PathErr("read", path, errno)};
        }
        if (got == 0) break;
        if (static_cast<size_t>(got) > maxFileBytes - content.size()) return {"", tooLarge(path)};
        content.append(buffer, static_cast<size_t>(got));
    }
    return {std::move(content), nullptr};
}

}  // namespace files
