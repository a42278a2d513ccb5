// The platform's operations: the user's directories, file status and link resolution.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "datadir/datadir_internal.h"

namespace datadir {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

constexpr int maxLinksWalked = 255;

}  // namespace

std::pair<std::string, errs::error> platformHomeDir() {
    std::string home = env("HOME");
    if (home.empty()) return {"", errs::New("$HOME is not defined")};
    return {home, nullptr};
}

std::pair<std::string, errs::error> platformConfigDir() {
#ifdef __APPLE__
    std::string home = env("HOME");
    if (home.empty()) return {"", errs::New("$HOME is not defined")};
    return {home + "/Library/Application Support", nullptr};
#else
    // XDG base directories: a relative $XDG_CONFIG_HOME is ignored.
    std::string config = env("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') return {config, nullptr};
    std::string home = env("HOME");
    if (home.empty()) return {"", errs::New("neither $XDG_CONFIG_HOME nor $HOME are defined")};
    return {home + "/.config", nullptr};
#endif
}

std::pair<FileStatus, errs::error> platformStat(const std::string& path) {
    // The system calls end a path at its first NUL byte; such a path names nothing.
    if (path.find('\0') != std::string::npos) return {FileStatus{}, errs::PathErr("stat", path, EINVAL)};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {FileStatus{}, errs::PathErr("stat", path, errno)};
    return {FileStatus{S_ISDIR(st.st_mode)}, nullptr};
}

// Walks the path element by element, replacing each symbolic link by its target (relative
// targets count from the link's folder) and returns the cleaned result. A relative path stays
// relative.
std::pair<std::string, errs::error> platformResolveLinks(const std::string& input) {
    if (input.find('\0') != std::string::npos) return {"", errs::PathErr("lstat", input, EINVAL)};
    std::string path = input;
    size_t rootLen = !path.empty() && path[0] == '/' ? 1 : 0;
    std::string dest = path.substr(0, rootLen);
    int linksWalked = 0;
    for (size_t start = rootLen, end = rootLen; start < path.size(); start = end) {
        while (start < path.size() && path[start] == '/') ++start;
        end = start;
        while (end < path.size() && path[end] != '/') ++end;
        if (end == start) break;
        const std::string_view element = std::string_view(path).substr(start, end - start);
        if (element == ".") continue;
        if (element == "..") {
            // dest has no links left in it, so stepping back is lexical.
            size_t r = dest.size();
            while (r > rootLen && dest[r - 1] != '/') --r;
            const bool noSlash = r <= rootLen;
            if (noSlash || std::string_view(dest).substr(r) == "..") {
                if (dest.size() > rootLen) dest.push_back('/');
                dest += "..";
            } else {
                dest.resize(r - 1);
            }
            continue;
        }
        if (!dest.empty() && dest.back() != '/') dest.push_back('/');
        dest.append(element);

        struct stat st {};
        if (::lstat(dest.c_str(), &st) != 0) return {"", errs::PathErr("lstat", dest, errno)};
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode) && end < path.size()) {
                return {"", errs::PathErr("lstat", dest + path.substr(end), ENOTDIR)};
            }
            continue;
        }
        if (++linksWalked > maxLinksWalked) return {"", errs::PathErr("lstat", dest, ELOOP)};

        std::vector<char> buffer(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256);
        ssize_t got;
        for (;;) {
            got = ::readlink(dest.c_str(), buffer.data(), buffer.size());
            if (got < 0) return {"", errs::PathErr("readlink", dest, errno)};
            if (static_cast<size_t>(got) < buffer.size()) break;
            buffer.resize(buffer.size() * 2);
        }
        const std::string link(buffer.data(), static_cast<size_t>(got));
        path = link + path.substr(end);
        if (!link.empty() && link[0] == '/') {
            dest = "/";
            rootLen = 1;
            end = 1;
        } else {
            // The link's own name gives way to its target.
            size_t r = dest.size() - 1;
            while (r > rootLen && dest[r - 1] != '/') --r;
            dest.resize(r > rootLen ? r - 1 : rootLen);
            end = 0;
        }
    }
    return {cleanPath(dest), nullptr};
}

}  // namespace datadir
