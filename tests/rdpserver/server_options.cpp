#include "server_options.h"

#include <charconv>
#include <string_view>

namespace ravlo::rdpserver {

namespace {
template <typename T>
bool ParseNumber(std::string_view text, T& out, unsigned long long max) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || value > max) return false;
    out = static_cast<T>(value);
    return true;
}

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
    return ParseNumber(text.substr(0, a), options.red, 255) &&
           ParseNumber(text.substr(a + 1, b - a - 1), options.green, 255) &&
           ParseNumber(text.substr(b + 1), options.blue, 255);
}
}  // namespace

std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error) {
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string_view value = has_value ? std::string_view(argv[i + 1]) : std::string_view();
        auto needs_value = [&]() {
            if (!has_value) error = std::string(arg) + " needs a value";
            return has_value;
        };
        if (arg == "--cert") {
            if (!needs_value()) return std::nullopt;
            options.cert_path = value;
            ++i;
        } else if (arg == "--key") {
            if (!needs_value()) return std::nullopt;
            options.key_path = value;
            ++i;
        } else if (arg == "--port") {
            if (!needs_value()) return std::nullopt;
            if (!ParseNumber(value, options.port, 65535)) {
                error = "bad port: " + std::string(value);
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--size") {
            if (!needs_value()) return std::nullopt;
            if (!ParseSize(value, options)) {
                error = "bad size (WxH, 200..8192): " + std::string(value);
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--color") {
            if (!needs_value()) return std::nullopt;
            if (!ParseColour(value, options)) {
                error = "bad colour (R,G,B): " + std::string(value);
                return std::nullopt;
            }
            ++i;
        } else if (arg == "--no-frames") {
            options.frames = false;
        } else if (arg == "--no-disp-caps") {
            options.disp_caps = false;
        } else if (arg == "--no-disp-apply") {
            options.disp_apply = false;
        } else if (arg == "--no-cliprdr") {
            options.cliprdr = false;
        } else if (arg == "--no-disp") {
            options.disp = false;
        } else if (arg == "--slow-path-input") {
            options.fast_path_input = false;
        } else {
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
