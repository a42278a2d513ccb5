// Command-line options of the test RDP server and the switches tests flip at run time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace ravlo::rdpserver {

struct ServerOptions {
    std::string cert_path;
    std::string key_path;
    std::uint16_t port = 0;  // 0: the system picks a free port
    std::uint32_t width = 1024;
    std::uint32_t height = 768;
    std::uint8_t red = 0x20, green = 0x40, blue = 0x80;  // colour painted at activation
    bool frames = true;
    bool disp_caps = true;
    bool disp_apply = true;
    bool cliprdr = true;
    bool disp = true;
    bool fast_path_input = true;
};

// Parses argv; on failure returns nothing and sets `error`.
std::optional<ServerOptions> ParseServerOptions(int argc, char** argv, std::string& error);

// Switches that commands change while the server runs; read by the channel threads too.
struct ServerSwitches {
    std::atomic<bool> frames{true};
    std::atomic<bool> disp_caps{true};
    std::atomic<bool> disp_apply{true};
};

}  // namespace ravlo::rdpserver
