/*
 * Fetches the sessions and prints them as a table in the order of the answer, or a fixed line when
 * there are none.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "commands.h"
#include "table.h"

namespace ravlo {

errs::error cmdSessions(client& c, const std::vector<std::string>& args) {
    if (!args.empty()) return newUsageError("sessions: unexpected arguments");
    std::vector<cliapi::SessionView> sessions;
    callResult r = fetch(c, "GET", "/v1/sessions", std::nullopt, "sessions", sessions);
    if (r.err) return r.err;
    return c.print(r.body, [&] {
        if (sessions.empty()) return c.out("no sessions\n");
        std::vector<std::vector<std::string>> rows;
        for (const auto& s : sessions) rows.push_back({s.ID, s.HostID, s.Title, s.Kind, s.State});
        // The cells pushed above follow the order of these headings, so a new column must be added
        // in both places.
        return writeTable(*c.stdOut, {"ID", "HOST", "TITLE", "KIND", "STATE"}, rows);
    });
}

}  // namespace ravlo
