// The frame of one ravlo-cli run: global options, the handshake path, dispatch of the command
// word, and the mapping of the first error to a line on standard error and an exit status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"

namespace ravlo {

struct globalOptions {
    std::string handshakePath;
    bool jsonOutput = false;
    std::chrono::nanoseconds timeout = std::chrono::seconds(130);
    bool showHelp = false;
    bool handshakeSet = false;
    std::string dataDir;
};

struct parsedCommandLine {
    globalOptions options;
    std::string word;                // the command word, empty when there is none
    std::vector<std::string> words;  // the words after it
    errs::error err;
};

// The path of the running program as it was started, made absolute; set once by main.
void setProgramPath(std::string path);
const std::string& programPath();

// Runs the program with the arguments after its name; returns the exit status 0 to 5.
int run(const std::vector<std::string>& args, writer& out, writer& err);

parsedCommandLine parseGlobal(const std::vector<std::string>& args);

// The cli.json path in the data directory resolved from `dataDir` (empty: the default one).
std::pair<std::string, errs::error> resolveHandshakePath(const std::string& dataDir);
std::pair<std::string, errs::error> defaultHandshakePath();
std::pair<std::string, errs::error> dataDirHandshakePath(const std::string& dataDir);

// Hands the words to the command that `word` names; leading "--json" words switch JSON mode on.
errs::error dispatch(client& c, const std::string& word, std::vector<std::string> words);

// Writes the error's line (and for a usage error the usage text) to `err`; returns the status.
int exitCodeFor(const errs::error& e, writer& err);

// The fixed usage text, and writing it unchanged.
std::string_view usageText();
errs::error printUsage(writer& out);

// Unit-suffixed durations: "90s", "1h30m", "1.5s", "-2ms", a lone "0". False when malformed or
// out of range.
bool parseDuration(std::string_view text, std::chrono::nanoseconds& result);

}  // namespace ravlo
