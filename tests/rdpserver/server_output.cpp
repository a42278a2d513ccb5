/*
 * Formats and writes the server's text output, converts bytes to and from hexadecimal, and points
 * the WinPR log at another stream.
 */
#include "server_output.h"

#include <cstdio>
#include <mutex>

#include <winpr/wlog.h>

namespace ravlo::rdpserver {

namespace {
// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe.
std::mutex& OutputMutex() {
    static std::mutex mutex;
    return mutex;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void EmitLine(std::string_view line) {
    // The line is assembled before the lock is taken, which keeps the copy out of the critical
    // section.
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

std::string HexEncode(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    return HexEncode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Decodes into a local vector and moves it out only at the end, so `out` is unchanged on failure.
// "4f" becomes 4 << 4 | 15, which is 79; empty input succeeds with no bytes.
bool HexDecode(std::string_view hex, std::vector<std::uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    out = std::move(bytes);
    return true;
}

void RouteLibraryLogToStderr() {
    wLog* root = WLog_GetRoot();
    if (!root) return;
    // The type is set first so that the appender fetched next is the console one that
    // "outputstream" applies to.
    WLog_SetLogAppenderType(root, WLOG_APPENDER_CONSOLE);
    wLogAppender* appender = WLog_GetLogAppender(root);
    if (appender) {
        char stream[] = "stderr";
        WLog_ConfigureAppender(appender, "outputstream", stream);
    }
}

}  // namespace ravlo::rdpserver
