// The test's commands on standard input: parsing and execution against the server state.
// Every command line gets exactly one reply line, "ok" or "error <reason>".
#pragma once

#include <string>
#include <string_view>

#include "clipboard_server.h"
#include "peer_session.h"
#include "server_options.h"

namespace ravlo::rdpserver {

struct CommandTarget {
    ServerSwitches& switches;
    ClipboardAnswers& answers;
    PeerSession* session;  // null while no client is connected
    bool quit = false;
    bool disconnect = false;
};

// Runs one command line; returns the reply line.
std::string RunCommand(std::string_view line, CommandTarget& target);

}  // namespace ravlo::rdpserver
