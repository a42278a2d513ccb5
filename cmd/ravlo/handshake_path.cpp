// Where the handshake file is: cli.json in the resolved data directory.
#include "entry.h"

#ifdef RAVLO_HAVE_DATADIR
#include "datadir/datadir.h"
#else
#include <cstdlib>
#endif

namespace ravlo {
namespace {

std::string& programPathSlot() {
    static std::string path;
    return path;
}

}  // namespace

void setProgramPath(std::string path) { programPathSlot() = std::move(path); }
const std::string& programPath() { return programPathSlot(); }

std::pair<std::string, errs::error> resolveHandshakePath(const std::string& dataDir) {
    const std::string& executable = programPath();
    if (executable.empty()) {
        return {"", errs::Context("resolve executable path", errs::New("cannot find executable path"))};
    }
#ifdef RAVLO_HAVE_DATADIR
    datadir::Options options;
    options.Flag = dataDir;
    options.Environment = datadir::EnvironmentOverride();
    options.Executable = executable;
    auto [resolution, err] = datadir::Resolve(std::move(options));
    if (err) return {"", errs::Context("resolve data directory", err)};
    std::string root = resolution.Root;
#else
    // Interim rule until the data-directory package is part of the build.
    std::string root = dataDir;
    if (root.empty() && std::getenv("RAVLO_DATA_DIR")) root = std::getenv("RAVLO_DATA_DIR");
    if (root.empty() && std::getenv("XDG_CONFIG_HOME")) root = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Ravlo";
    if (root.empty() && std::getenv("HOME")) root = std::string(std::getenv("HOME")) + "/.config/Ravlo";
    if (root.empty() || root[0] != '/') {
        return {"", errs::Context("resolve data directory", errs::New("data directory must be absolute: " + root))};
    }
#endif
    if (root.empty() || root.back() != '/') root += '/';
    return {root + "cli.json", nullptr};
}

std::pair<std::string, errs::error> defaultHandshakePath() { return resolveHandshakePath(""); }

std::pair<std::string, errs::error> dataDirHandshakePath(const std::string& dataDir) {
    return resolveHandshakePath(dataDir);
}

}  // namespace ravlo
