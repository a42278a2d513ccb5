#include "cliapi/records.h"
#include "commands.h"

namespace ravlo {

errs::error cmdOpen(client& c, const std::vector<std::string>& args) {
    if (args.size() != 1) return newUsageError("open: expects exactly one hostID");
    callResult r = c.call("POST", "/v1/sessions", requestBody{{"hostId", args[0]}});
    if (r.err) return r.err;
    cliapi::SessionView session;
    if (errs::error e = cliapi::Decode(r.body, session)) return errs::Context("decode session", e);
    return c.print(r.body, [&] {
        return c.out("session " + session.ID + " opened · " + session.Kind + " " + session.State + " · " +
                     session.Title + "\n");
    });
}

}  // namespace ravlo
