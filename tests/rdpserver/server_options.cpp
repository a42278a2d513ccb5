/*
 * Turns the command line into a ServerOptions value, or into an error text and no value.
 * ParseServerOptions checks each argument against a table of flags and then a table of options
 * that take a value; the small parsers above it convert numbers, sizes and colours. Parsing stops
 * at the first bad argument, and the two required paths are checked only once the loop is done.
 */
#include "server_options.h"

#include <charconv>
#include <functional>
#include <utility>
#include <string_view>

namespace ravlo::rdpserver {

namespace {
// Accepts plain decimal digits only, up to and including `max`. The number is read into a wide
// type first, so the range check comes before the narrowing cast: 70000 for a port is refused
// rather than wrapped to 4464. `max` must therefore fit in T.
template <typename T>
bool ParseNumber(std::string_view text, T& out, unsigned long long max) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // `ptr != end` rejects trailing characters, so "80a" fails although 80 was read.
    if (ec != std::errc() || ptr != end || text.empty() || value > max) return false;
    out = static_cast<T>(value);
    return true;
}

// Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because "480x2" is
// not a number. A failure can leave width or height already overwritten, so the caller must drop
// `options`.
bool ParseSize(std::string_view text, ServerOptions& options) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return false;
    return ParseNumber(text.substr(0, x), options.width, 8192) &&
           ParseNumber(text.substr(x + 1), options.height, 8192) && options.width >= 200 &&
           options.height >= 200;
}

bool ParseColour(std::string_view text, ServerOptions& options) {
    const auto a = text.find(',');
    if (a == std::string_view::npos) return false;
    const auto b = text.find(',', a + 1);
    if (b == std::string_view::npos) return false;
    // For "32,64,128", a is 2 and b is 5, giving "32", "64" and "128". A fourth component stays in
    // the last piece and fails there.
    return ParseNumber(text.substr(0, a), options.red, 255) &&
           ParseNumber(text.substr(a + 1, b - a - 1), options.green, 255) &&
           ParseNumber(text.substr(b + 1), options.blue, 255);
}
}  // namespace

std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error) {
    ServerOptions options;
    // Options that take a value: the parser of the value and what a bad one is told as.
    struct ValueOption {
        const char* name;
        std::function<bool(std::string_view)> parse;
        const char* bad;
    };
    const ValueOption value_options[] = {
        {"--cert", [&](std::string_view v) { options.cert_path = v; return true; }, "bad certificate path"},
        {"--key", [&](std::string_view v) { options.key_path = v; return true; }, "bad key path"},
        {"--port", [&](std::string_view v) { return ParseNumber(v, options.port, 65535); }, "bad port"},
        {"--size", [&](std::string_view v) { return ParseSize(v, options); }, "bad size (WxH, 200..8192)"},
        {"--color", [&](std::string_view v) { return ParseColour(v, options); }, "bad colour (R,G,B)"},
    };
    // These switches can only clear a member, so they rely on the members defaulting to true.
    const std::pair<const char*, bool ServerOptions::*> flags[] = {
        {"--no-frames", &ServerOptions::frames},       {"--no-disp-caps", &ServerOptions::disp_caps},
        {"--no-disp-apply", &ServerOptions::disp_apply}, {"--no-cliprdr", &ServerOptions::cliprdr},
        {"--no-disp", &ServerOptions::disp},           {"--slow-path-input", &ServerOptions::fast_path_input},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool known = false;
        for (const auto& [name, member] : flags) {
            if (arg == name) {
                options.*member = false;
                known = true;
            }
        }
        for (const ValueOption& option : value_options) {
            // `known` keeps an argument that has already matched from being tested again.
            if (known || arg != option.name) continue;
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            // Advancing `i` consumes the value, so the outer loop does not read it as an option.
            // Even a value starting with "--" is taken as it stands.
            const std::string_view value = argv[++i];
            if (!option.parse(value)) {
                error = std::string(option.bad) + ": " + std::string(value);
                return std::nullopt;
            }
            known = true;
        }
        if (!known) {
            error = "unknown option: " + std::string(arg);
            return std::nullopt;
        }
    }
    if (options.cert_path.empty() || options.key_path.empty()) {
        error = "--cert and --key are required";
        return std::nullopt;
    }
    return options;
}

}  // namespace ravlo::rdpserver
