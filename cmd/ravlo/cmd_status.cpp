#include "cliapi/records.h"
#include "commands.h"

namespace ravlo {

errs::error cmdStatus(client& c, const std::vector<std::string>& args) {
    if (!args.empty()) return newUsageError("status: unexpected arguments");
    callResult r = c.call("GET", "/v1/status");
    if (r.err) return r.err;
    cliapi::StatusResponse status;
    if (errs::error e = cliapi::Decode(r.body, status)) return errs::Context("decode status", e);
    return c.print(r.body, [&] {
        return c.out("Ravlo " + status.Version + " · pid " + std::to_string(status.PID) + " · " +
                     std::to_string(status.HostCount) + " hosts · " + std::to_string(status.SessionCount) +
                     " sessions\n");
    });
}

}  // namespace ravlo
