// A test RDP server and the helper connected to it.
#pragma once

#include "helper_run.h"
#include "rdp_server_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <memory>

namespace ravlo::testing {

using namespace std::chrono_literals;

// Time limit for anything that should happen promptly.
constexpr auto kWait = 15s;
// How long to wait for something that must not happen.
constexpr auto kQuiet = 1500ms;

struct Session {
    explicit Session(const HelperEnv& env = {}, RdpServerOptions options = {})
        : server(options), helper(std::make_unique<HelperRun>(server, env)) {}

    // The session is active and the helper has written a frame.
    void WaitActive() {
        ASSERT_TRUE(server.WaitEvent("activated", kWait)) << server.Diagnostics() << helper->StderrSoFar();
        ASSERT_TRUE(helper->WaitFrames([](const FrameView& v) { return v.frames > 0; }, kWait))
            << helper->StderrSoFar();
    }

    // The clipboard channel is up: the helper sent its first format list from MonitorReady.
    void WaitClipboard() {
        ASSERT_TRUE(helper->WaitLine("FreeRDP helper 剪贴板通道已就绪", kWait)) << helper->StderrSoFar();
        ASSERT_TRUE(server.WaitEvent(Event("cliprdr formatlist"), kWait)) << server.Diagnostics();
    }

    // Matches the event `name` alone or followed by a blank and arguments.
    static std::function<bool(const std::string&)> Event(std::string name) {
        return [name](const std::string& line) {
            return line == name || (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                                    line[name.size()] == ' ');
        };
    }

    RdpServerFixture server;
    std::unique_ptr<HelperRun> helper;
};

}  // namespace ravlo::testing
