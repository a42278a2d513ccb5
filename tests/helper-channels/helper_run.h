// Runs the built ravlo-freerdp-helper against a test RDP server the way its parent does:
// argument lines and then input records on standard input, frame records drained from standard
// output, control and log lines read from standard error.
#pragma once

#include "child_process.h"
#include "rdp_server_fixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlo::testing {

// The environment variables of a run; nullopt leaves a variable unset.
struct HelperEnv {
    std::optional<std::string> clipboard_mode;
    std::optional<std::string> dynamic_resolution;
    // Argument lines after the standard ones (server, user, empty password, /bpp:32).
    std::vector<std::string> extra_args;
};

// What the frame records on standard output said so far.
struct FrameView {
    std::uint64_t frames = 0;
    std::uint32_t desktop_width = 0;
    std::uint32_t desktop_height = 0;
    bool malformed = false;
};

class HelperRun {
public:
    using Millis = std::chrono::milliseconds;

    HelperRun(const RdpServerFixture& server, const HelperEnv& env = {});
    ~HelperRun();
    HelperRun(const HelperRun&) = delete;
    HelperRun& operator=(const HelperRun&) = delete;

    // One 24-byte input record.
    bool Record(std::uint32_t type, std::uint32_t x = 0, std::uint32_t y = 0, std::int32_t value = 0,
                std::uint32_t flags = 0);
    // A clipboard-set record and its payload.
    bool SetClipboard(std::string_view text);
    bool GetClipboard() { return Record(8); }
    bool Resize(std::uint32_t width, std::uint32_t height) { return Record(9, width, height); }
    bool Close() { return Record(5); }

    // Waits for the next standard-error line (after the previous match) that equals `line`, or
    // that starts with `prefix`; returns it.
    std::optional<std::string> WaitLine(std::string_view line, Millis timeout);
    std::optional<std::string> WaitPrefix(std::string_view prefix, Millis timeout);
    std::optional<std::string> Wait(const std::function<bool(const std::string&)>& match, Millis timeout);
    // Every standard-error line read so far that starts with `prefix`.
    std::vector<std::string> LinesWith(std::string_view prefix);
    // Reads the lines that are there now.
    void Drain();
    std::string StderrSoFar();

    // Waits until the frame records satisfy `done`.
    bool WaitFrames(const std::function<bool(const FrameView&)>& done, Millis timeout);
    FrameView Frames();

    // Waits for the helper to end; then its standard error is read to the end, so every line it
    // wrote is there for LinesWith.
    std::optional<ExitStatus> WaitExit(Millis timeout);
    ChildProcess& process() { return process_; }

private:
    void OnStdout(std::string_view chunk);
    bool ReadOne(Millis timeout);
    void ReadToTheEnd(Millis timeout);

    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;

    // Fed by the child's standard-output reader thread, so declared before process_.
    std::mutex frames_mutex_;
    std::condition_variable frames_changed_;
    FrameView view_;
    std::string pending_;     // bytes of a header not yet complete
    std::uint64_t skip_ = 0;  // payload bytes still to skip

    ChildProcess process_;
};

// The hex form of bytes used by the test server's protocol.
std::string Hex(std::string_view bytes);
// Standard base64, as the clipboard line carries it.
std::string Base64(std::string_view bytes);

}  // namespace ravlo::testing
