// The path under which the running program was started.
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"

namespace datadir {
namespace {

std::string currentDir() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string absolute(const std::string& path, const std::string& cwd) {
    if (!path.empty() && path[0] == '/') return cleanPath(path);
    if (cwd.empty()) return "";
    return joinPath(cwd, path);
}

// The file the system reports as the running program (its links resolved), or "".
std::string runningProgramFile() {
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1);
    if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
    return absolute(path.data(), currentDir());
#else
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return "";
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
#endif
}

struct FileId {
    dev_t dev;
    ino_t ino;
};

std::optional<FileId> idOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// True when `path` names the running program file, directly or through links. When the system
// cannot tell which file runs, any executable regular file counts.
bool isRunningProgram(const std::string& path, const std::optional<FileId>& self) {
    const auto id = idOf(path);
    if (!id) return false;
    if (self) return id->dev == self->dev && id->ino == self->ino;
    return ::access(path.c_str(), X_OK) == 0;
}

// The name as started: with a slash as it stands, without one searched in PATH the way exec
// does (an empty PATH element is the working directory).
std::string fromName(const std::string& name, const std::optional<FileId>& self, const std::string& cwd) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) {
        const std::string path = absolute(name, cwd);
        return !path.empty() && isRunningProgram(path, self) ? path : "";
    }
    const char* value = std::getenv("PATH");
    const std::string search = value ? value : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = search.find(':', start);
        const std::string_view dir =
            std::string_view(search).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string path = absolute((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name, cwd);
        if (!path.empty() && isRunningProgram(path, self)) return path;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

}  // namespace

std::string ProgramPath(const char* argv0) {
    const std::string running = runningProgramFile();
    const std::optional<FileId> self = idOf(running);
    const std::string cwd = currentDir();
    if (argv0 != nullptr) {
        std::string path = fromName(argv0, self, cwd);
        if (!path.empty()) return path;
    }
#ifdef __linux__
    // The name the kernel was asked to execute.
    if (const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) {
        std::string path = fromName(executed, self, cwd);
        if (!path.empty()) return path;
    }
#endif
    return running;
}

}  // namespace datadir
