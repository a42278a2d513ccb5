#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "cmd_text.h"
#include "commands.h"

namespace ravlo {

errs::error cmdExec(client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) return newUsageError("exec: expects <sessionID> and a command");
    const std::string& sessionID = args[0];
    size_t first = 1;
    if (args[first] == "--") ++first;  // only the first "--" is dropped
    std::string command;
    for (size_t i = first; i < args.size(); ++i) {
        if (i > first) command += ' ';
        command += args[i];
    }
    if (utf8::TrimSpace(command).empty()) return newUsageError("exec: command must not be empty");

    cliapi::ExecResponse result;
    const requestBody body{{"command", command}, {"sessionId", sessionID}};
    callResult r = fetch(c, "POST", "/v1/exec", body, "exec", result);
    if (r.err) return r.err;
    return c.print(r.body, [&]() -> errs::error {
        // The notices go out even when the output could not be written; the failure ends the run.
        errs::error written = writeRemoteText(c, std::move(result.Output));
        if (result.Truncated) c.notice("ravlo-cli: output truncated by the app\n");
        if (result.ExitCode != 0) c.notice("ravlo-cli: remote exit code " + std::to_string(result.ExitCode) + "\n");
        return written;
    });
}

}  // namespace ravlo
