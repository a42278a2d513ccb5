// Weighing the candidates for the data directory.
#include <cstdlib>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"

namespace datadir {

// These values are matched by identity through errs::Is, so their wording can be extended by
// errs::Wrap without losing them. A second New with the same text would not match.
const errs::error errOverrideEmpty = errs::New("data directory override is empty");
const errs::error errMustBeAbsolute = errs::New("data directory must be absolute");
const errs::error errProtectedLocation = errs::New("data directory points at a protected location");
const errs::error errMarkerInvalid = errs::New("portable marker content is invalid");
const errs::error errMarkerTargetMissing = errs::New("portable marker points at a missing data directory");
const errs::error errWouldReplaceProgram = errs::New("portable data directory would replace the program file itself");
const errs::error errEscapesProgramDir = errs::New("portable data directory escapes the program directory");

namespace {

// Used both under the user's config directory and beside the portable marker, so changing it moves
// the data in both layouts.
constexpr const char* defaultFolderName = "Ravlo";

using Result = std::pair<Resolution, errs::error>;

// A failure carries a blank Resolution, so a half-filled result never reaches the caller.
Result fail(errs::error err) { return {Resolution{}, std::move(err)}; }

// Puts the context in front of the text and keeps the cause in the chain, where errs::Is and
// errs::As still find it.
Result wrapped(const std::string& context, errs::error cause) {
    return fail(errs::Wrap(context + ": " + errs::text(cause), cause));
}

// Fills only the operations the caller left unset. Resolve calls them without a check, so this has
// to run first.
void fillPlatformOperations(Options& options) {
    if (!options.LookupConfigDir) options.LookupConfigDir = platformConfigDir;
    if (!options.LookupHomeDir) options.LookupHomeDir = platformHomeDir;
    if (!options.StatPath) options.StatPath = platformStat;
    if (!options.ResolveLinks) options.ResolveLinks = platformResolveLinks;
}

}  // namespace

std::string EnvironmentOverride() {
    // getenv gives null for an unset variable, which must not reach the std::string constructor.
    // Unset and empty both become "" and are skipped by Resolve.
    const char* value = std::getenv("RAVLO_DATA_DIR");
    return value ? std::string(value) : std::string();
}

Result Resolve(Options options) {
    fillPlatformOperations(options);

    std::string program = options.Executable;
    if (isBlank(program)) {
        program = ProgramPath(nullptr);
        if (program.empty()) return wrapped("resolve executable path", errs::New("cannot find executable path"));
    }
    auto [programDir, dirErr] = resolveDirectory(dirPart(program), options.ResolveLinks);
    if (dirErr) return wrapped("resolve executable directory", dirErr);

    // A missing home directory is not fatal here: home is emptied and left to normalizeRoot, since
    // many roots need no home.
    auto [home, homeErr] = options.LookupHomeDir();
    if (homeErr) home.clear();

    // The marker is looked up even when an override will win, because fromOverride needs it to
    // decide Portable.
    auto [marker, markerFound] = findPortableMarker(programDir, options.StatPath);
    const std::string portableBase = markerFound ? dirPart(marker) : programDir;

    Resolution result;
    result.ExecutableDir = programDir;
    result.MarkerPath = marker;

    // Shared by both overrides. Portable needs a marker and a root inside its folder: with the
    // marker in /opt/app, /opt/app/data is portable and /srv/data is not.
    const auto fromOverride = [&](const std::string& value, const char* source) -> Result {
        auto [root, err] = normalizeRoot(value, home, options.ResolveLinks);
        if (err) return fail(err);
        result.Root = root;
        result.Source = source;
        result.Portable = markerFound && isWithin(portableBase, root);
        return {result, nullptr};
    };
    // The flag beats the environment, and a blank value counts as not given. A flag that fails to
    // normalize returns its error instead of falling through to the environment.
    if (!isBlank(options.Flag)) return fromOverride(options.Flag, "flag");
    if (!isBlank(options.Environment)) return fromOverride(options.Environment, "environment");

    if (!markerFound) {
        auto [configDir, configErr] = options.LookupConfigDir();
        if (configErr) return wrapped("resolve user config directory", configErr);
        if (isBlank(configDir)) return fail(errs::New("user config directory is empty"));
        auto [root, err] = normalizeRoot(joinPath(configDir, defaultFolderName), home, options.ResolveLinks);
        if (err) return fail(err);
        result.Root = root;
        result.Source = "default";
        return {result, nullptr};
    }

    auto [target, markerErr] = ReadMarkerTarget(marker);
    if (markerErr) return fail(markerErr);
    if (!target.empty()) {
        auto [root, err] = normalizeRoot(target, home, options.ResolveLinks);
        if (err) return fail(err);
        // Only a target written in the marker must already exist. Any stat failure is reported as
        // a missing target.
        if (auto [status, statErr] = options.StatPath(root); statErr) {
            return fail(errs::Wrap(errMarkerTargetMissing->message() + "：" + root + "（标记文件 " + marker + "）",
                                   errMarkerTargetMissing));
        }
        result.Root = root;
        result.Source = "portable";
        result.Portable = true;
        result.FromMarkerContent = true;
        return {result, nullptr};
    }

    const std::string candidate = joinPath(portableBase, defaultFolderName);
    // Tested before normalizeRoot, while the candidate still has the spelling that is compared
    // with the program's path.
    if (collidesWithProgram(program, candidate)) {
        return fail(errs::Wrap(errWouldReplaceProgram->message() + "：" + lastElement(program) +
                                   " 与数据目录在同一文件夹且大小写不敏感的系统上会被当成同一个路径，请重命名程序文件，或用 "
                                   "--data-dir 指定别处的数据目录",
                               errWouldReplaceProgram));
    }
    auto [root, err] = normalizeRoot(candidate, home, options.ResolveLinks);
    if (err) return fail(err);
    // Checked after links are resolved: if /opt/app/Ravlo links to /srv/x, the root lies outside
    // /opt/app and is refused. A target named in the marker is not held to this.
    if (!isWithin(portableBase, root)) {
        return fail(errs::Wrap(errEscapesProgramDir->message() + ": " + defaultFolderName + " resolves to " + root +
                                   ", outside " + portableBase,
                               errEscapesProgramDir));
    }
    result.Root = root;
    result.Source = "portable";
    result.Portable = true;
    return {result, nullptr};
}

}  // namespace datadir
