#include "cmd_text.h"
#include "commands.h"

namespace ravlo {

errs::error cmdClose(client& c, const std::vector<std::string>& args) {
    if (args.size() != 1) return newUsageError("close: expects exactly one sessionID");
    callResult r = c.call("DELETE", "/v1/sessions/" + escapePathSegment(args[0]));
    if (r.err) return r.err;
    // The answer is not decoded: JSON mode writes it as it came, text mode names the session.
    return c.print(r.body, [&] { return c.out("session " + args[0] + " closed\n"); });
}

}  // namespace ravlo
