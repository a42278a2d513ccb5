/*
 * Asks the app for its status and prints version, process id and the two counts on one line.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "commands.h"

namespace ravlo {

errs::error cmdStatus(client& c, const std::vector<std::string>& args) {
    if (!args.empty()) return newUsageError("status: unexpected arguments");
    cliapi::StatusResponse status;
    // Both counts are fields of this one answer; the host and session lists are not fetched.
    callResult r = fetch(c, "GET", "/v1/status", std::nullopt, "status", status);
    if (r.err) return r.err;
    return c.print(r.body, [&] {
        return c.out("Ravlo " + status.Version + " · pid " + std::to_string(status.PID) + " · " +
                     std::to_string(status.HostCount) + " hosts · " + std::to_string(status.SessionCount) +
                     " sessions\n");
    });
}

}  // namespace ravlo
