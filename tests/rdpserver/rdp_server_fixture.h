// Runs ravlo-test-rdp-server for a test: a fresh certificate, a free port, the control
// protocol (see README.md) and clean-up on every path.
//
//   ravlo::testing::RdpServerFixture server;               // started, "ready" seen
//   server.Command("cliprdr formats 13: 1:");              // returns the reply ("ok")
//   auto line = server.WaitEvent("cliprdr datarequest");   // the event line, or nothing
//
// Events are kept in arrival order; WaitEvent takes the oldest event not yet taken that
// matches, so two waits for the same prefix see two different lines.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "test_certificate.h"

namespace ravlo::testing {

struct RdpServerOptions {
    bool frames = true;       // false: --no-frames, not a single surface update
    bool disp_caps = true;    // false: --no-disp-caps
    bool disp_apply = true;   // false: --no-disp-apply
    bool cliprdr = true;      // false: --no-cliprdr
    bool disp = true;         // false: --no-disp
    bool slow_path_input = false;
    std::uint32_t width = 1024;
    std::uint32_t height = 768;
    std::array<std::uint8_t, 3> colour{0x20, 0x40, 0x80};
    std::vector<std::string> extra_args;
};

class RdpServerFixture {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // Starts the server and waits for "ready"; throws std::runtime_error on failure.
    explicit RdpServerFixture(RdpServerOptions options = {});
    // Asks the server to quit, then kills and reaps it if it has not ended within 3 s.
    ~RdpServerFixture();
    RdpServerFixture(const RdpServerFixture&) = delete;
    RdpServerFixture& operator=(const RdpServerFixture&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& cert_path() const { return certificate_.cert_path(); }
    const std::string& key_path() const { return certificate_.key_path(); }
    // SHA-256 of the server certificate's DER encoding, 64 lower-case hex digits, computed
    // from the certificate file with OpenSSL.
    const std::string& fingerprint_sha256() const { return certificate_.sha256(); }

    // Asks the server to quit and waits for it (killing it after `timeout`); the exit status.
    ExitStatus Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends one command and returns its reply line ("ok" or "error <reason>"). Throws
    // std::runtime_error when no reply comes in time or the server has gone.
    std::string Command(std::string_view line, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Command() == "ok".
    bool Ok(std::string_view line, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Takes the oldest untaken event that starts with `prefix` (or matches), waiting for it.
    std::optional<std::string> WaitEvent(std::string_view prefix, std::chrono::milliseconds timeout = kDefaultTimeout);
    std::optional<std::string> WaitEvent(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout = kDefaultTimeout);
    // Reads what has arrived, then returns the untaken events starting with `prefix`
    // (without taking them).
    std::vector<std::string> PendingEvents(std::string_view prefix = {});
    // Every event line so far, taken or not.
    const std::vector<std::string>& AllEvents() const { return history_; }
    // What the server wrote on standard error so far.
    std::string Diagnostics();

    ChildProcess& process() { return *process_; }

private:
    bool ReadOne(std::chrono::steady_clock::time_point deadline);
    void Drain();

    TemporaryCertificate certificate_;
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::deque<std::string> replies_;
    std::deque<std::string> untaken_;
    std::vector<std::string> history_;
    std::string diagnostics_;
};

}  // namespace ravlo::testing
