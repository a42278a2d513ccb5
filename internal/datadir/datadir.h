// Finds the desktop application's data directory, the folder in which the application publishes
// its handshake file. Candidates are weighed in this order: the directory given on the command
// line, the RAVLO_DATA_DIR environment variable, a portable-installation marker file "portable"
// beside the program (or beside the macOS application bundle that holds it), and the folder
// "Ravlo" in the user's configuration directory. Nothing here creates, changes or deletes files.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "errs/errs.h"

namespace datadir {

// What the resolution needs to know of a path's status.
struct FileStatus {
    bool IsDir = false;
};

// A lookup of one of the user's directories (home, configuration).
using LookupDirFunc = std::function<std::pair<std::string, errs::error>()>;
// Status of a path, following symbolic links.
using StatPathFunc = std::function<std::pair<FileStatus, errs::error>(const std::string&)>;
// The path with every symbolic link resolved; a missing element or a dangling link gives an
// error recognisable with errs::Is(err, errs::NotExist).
using ResolveLinksFunc = std::function<std::pair<std::string, errs::error>(const std::string&)>;

struct Options {
    std::string Flag;         // the value of --data-dir, or empty
    std::string Environment;  // EnvironmentOverride(), or empty
    std::string Executable;   // path of the running program; blank: the platform's
    // Each operation left empty is replaced by the platform's.
    LookupDirFunc LookupConfigDir;
    LookupDirFunc LookupHomeDir;
    StatPathFunc StatPath;
    ResolveLinksFunc ResolveLinks;
};

struct Resolution {
    std::string Root;           // the data directory (absolute, cleaned, existing prefix resolved)
    std::string Source;         // "flag", "environment", "portable" or "default"
    bool Portable = false;      // a marker was found and Root lies within the portable base
    std::string ExecutableDir;  // the program directory, its symbolic links resolved
    std::string MarkerPath;     // the marker file found (as searched), or empty
    bool FromMarkerContent = false;  // Root is the path written in the marker
};

// Decides the data directory. On failure the record is empty.
std::pair<Resolution, errs::error> Resolve(Options options);

// The value of RAVLO_DATA_DIR, untrimmed; empty when unset or empty.
std::string EnvironmentOverride();

// The directory named by a marker file: empty when the marker is missing, blank or a comment.
std::pair<std::string, errs::error> ReadMarkerTarget(const std::string& markerPath);

// The path under which this program was started, made absolute against the current working
// directory (call it first thing in main): argv0 with a slash is taken as it stands, one without
// a slash is looked up in PATH. A candidate counts only when it names the running program file
// (a symbolic link to it counts, and keeps its own name). When argv0 is null or gives nothing,
// the name the kernel executed is tried the same way, then the file behind /proc/self/exe.
// Empty when nothing is known.
std::string ProgramPath(const char* argv0);

// Error values, recognisable with errs::Is inside any wrapping.
extern const errs::error errOverrideEmpty;        // "data directory override is empty"
extern const errs::error errMustBeAbsolute;       // "data directory must be absolute"
extern const errs::error errProtectedLocation;    // "data directory points at a protected location"
extern const errs::error errMarkerInvalid;        // "portable marker content is invalid"
extern const errs::error errMarkerTargetMissing;  // "portable marker points at a missing data directory"
extern const errs::error errWouldReplaceProgram;  // "portable data directory would replace the program file itself"
extern const errs::error errEscapesProgramDir;    // "portable data directory escapes the program directory"

}  // namespace datadir
