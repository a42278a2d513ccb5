/*
 * Lists the hosts. The option words are parsed first, then the whole list is fetched, and the
 * query narrows it on this side: the request does not carry it. Filtering and table layout both
 * sit in the closure given to c.print beside the raw answer body.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "cmd_text.h"
#include "commands.h"
#include "flags.h"
#include "table.h"

namespace ravlo {
namespace {

// The hosts whose identifier, name, address, group or one of whose tags contains the query,
// ignoring letter case; every host when the query is blank. The answer's order is kept.
std::vector<cliapi::HostView> filterHosts(const std::vector<cliapi::HostView>& hosts, std::string_view query) {
    const std::string needle = lowerText(utf8::TrimSpace(query));
    // An empty needle would be found at position 0 of every string, so this return gives the same
    // result without the scan.
    if (needle.empty()) return hosts;
    auto contains = [&](const std::string& candidate) {
        return lowerText(candidate).find(needle) != std::string::npos;
    };
    std::vector<cliapi::HostView> selected;
    for (const auto& host : hosts) {
        // Each field is searched on its own, so a query cannot match across two of them. Port and
        // protocol are not searched.
        bool match = contains(host.ID) || contains(host.Name) || contains(host.Address) || contains(host.Group);
        // Tags are tried only while nothing has matched, and the loop stops at the first hit, so a
        // host is added once however many tags match. The query "PROD" becomes "prod" and finds
        // the tag "Production".
        for (size_t i = 0; !match && i < host.Tags.size(); ++i) match = contains(host.Tags[i]);
        if (match) selected.push_back(host);
    }
    return selected;
}

std::string joinTags(const std::vector<std::string>& tags) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) joined += ',';
        joined += tags[i];
    }
    return joined;
}

}  // namespace

errs::error cmdHosts(client& c, const std::vector<std::string>& args) {
    std::string query;
    flagSet flags("hosts");
    flags.text("query", &query);  // case-insensitive keyword filter
    if (errs::error e = flags.parse(args)) return newUsageError("hosts: " + e->message());
    if (!flags.rest().empty()) return newUsageError("hosts: unexpected arguments");

    std::vector<cliapi::HostView> hosts;
    callResult r = fetch(c, "GET", "/v1/hosts", std::nullopt, "hosts", hosts);
    if (r.err) return r.err;
    return c.print(r.body, [&] {
        std::vector<cliapi::HostView> selected = filterHosts(hosts, query);
        // Covers both an empty answer and a query that matches nothing.
        if (selected.empty()) return c.out("no hosts\n");
        std::vector<std::vector<std::string>> rows;
        for (const auto& h : selected) {
            rows.push_back({h.ID, h.Name, h.Address, std::to_string(h.Port), h.Protocol, h.Group, joinTags(h.Tags)});
        }
        return writeTable(*c.stdOut, {"ID", "NAME", "ADDRESS", "PORT", "PROTOCOL", "GROUP", "TAGS"}, rows);
    });
}

}  // namespace ravlo
