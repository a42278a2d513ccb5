/*
 * Opens a session for one host: posts the identifier and prints the returned session record as a
 * single line.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "commands.h"

namespace ravlo {

errs::error cmdOpen(client& c, const std::vector<std::string>& args) {
    // Only the number of words is checked here; the identifier itself is sent as typed.
    if (args.size() != 1) return newUsageError("open: expects exactly one hostID");
    cliapi::SessionView session;
    callResult r = fetch(c, "POST", "/v1/sessions", requestBody{{"hostId", args[0]}}, "session", session);
    if (r.err) return r.err;
    return c.print(r.body, [&] {
        return c.out("session " + session.ID + " opened · " + session.Kind + " " + session.State + " · " +
                     session.Title + "\n");
    });
}

}  // namespace ravlo
