// Where the handshake file is: cli.json in the resolved data directory.
#include "datadir/datadir.h"
#include "entry.h"

namespace ravlo {
namespace {

// Built on first use and shared by the setter and the getter. main stores the path before it calls
// run, because parseGlobal resolves the default handshake path before anything else.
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
    datadir::Options options;
    // Empty when the call comes from defaultHandshakePath, otherwise the value of --data-dir.
    options.Flag = dataDir;
    options.Environment = datadir::EnvironmentOverride();
    options.Executable = executable;
    auto [resolution, err] = datadir::Resolve(std::move(options));
    if (err) return {"", errs::Context("resolve data directory", err)};
    std::string root = resolution.Root;
    // Adds a slash only where one is missing: "/a" and "/a/" both give "/a/cli.json".
    if (root.empty() || root.back() != '/') root += '/';
    return {root + "cli.json", nullptr};
}

std::pair<std::string, errs::error> defaultHandshakePath() { return resolveHandshakePath(""); }

std::pair<std::string, errs::error> dataDirHandshakePath(const std::string& dataDir) {
    return resolveHandshakePath(dataDir);
}

}  // namespace ravlo
