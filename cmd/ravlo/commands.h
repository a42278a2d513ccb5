// The commands of ravlo-cli. Each takes the client record and the words after its command word
// (leading "--json" words already turned into JSON mode) and returns an error or null.
#pragma once

#include <string>
#include <vector>

#include "client.h"

namespace ravlo {

errs::error cmdStatus(client& c, const std::vector<std::string>& args);
errs::error cmdHosts(client& c, const std::vector<std::string>& args);
errs::error cmdSessions(client& c, const std::vector<std::string>& args);
errs::error cmdOpen(client& c, const std::vector<std::string>& args);
errs::error cmdClose(client& c, const std::vector<std::string>& args);
errs::error cmdExec(client& c, const std::vector<std::string>& args);
errs::error cmdSftp(client& c, const std::vector<std::string>& args);
errs::error cmdShell(client& c, const std::vector<std::string>& args);
errs::error cmdCompletion(client& c, const std::vector<std::string>& args);
errs::error cmdHelp(client& c, const std::vector<std::string>& args);

// The command that a word names (compared exactly), or null.
command lookupCommand(const std::string& word);

}  // namespace ravlo
