/*
 * Runs the `sftp` subcommands. cmdSftp picks one by its first word and passes on the words after
 * it. `ls` and `read` share fetchRemote, which checks the word count, builds the query and decodes
 * the answer into the caller's record, leaving the handlers with their output steps; `write`
 * parses its own options in cmdSftpWrite. Remarks on truncation and hashes go through c.notice,
 * apart from the listing or content.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "cmd_sftp.h"
#include "cmd_text.h"
#include "commands.h"
#include "errs/quote.h"
#include "table.h"

namespace ravlo {
namespace {

// "path=<path>&sessionId=<id>", keys in byte order, both in the form encoding of queries.
std::string sftpQuery(const std::string& sessionID, const std::string& path) {
    // Without escaping, a "&" or "=" in a path would be read as query syntax. The path "/a b&c"
    // becomes "%2Fa+b%26c".
    return "path=" + escapeQueryComponent(path) + "&sessionId=" + escapeQueryComponent(sessionID);
}

// GET "/v1/sftp/<endpoint>?<query>" for the words <sessionID> <path>, decoded into `answer`.
template <class Answer>
callResult fetchRemote(client& c, const std::vector<std::string>& args, const std::string& subcommand,
                       const std::string& endpoint, Answer& answer) {
    // The usage error travels in a callResult with an empty body, so callers handle it with the
    // same r.err test as a failed request.
    if (args.size() != 2) return {"", newUsageError("sftp " + subcommand + ": expects <sessionID> <path>")};
    const std::string target = "/v1/sftp/" + endpoint + "?" + sftpQuery(args[0], args[1]);
    return fetch(c, "GET", target, std::nullopt, endpoint, answer);
}

errs::error cmdSftpList(client& c, const std::vector<std::string>& args) {
    cliapi::SftpListResponse list;
    // The two names differ here: "ls" is what usage errors show, "list" is the endpoint.
    callResult r = fetchRemote(c, args, "ls", "list", list);
    if (r.err) return r.err;
    return c.print(r.body, [&]() -> errs::error {
        if (list.Entries.empty()) return c.out(list.Path + ": empty directory\n");
        std::vector<std::vector<std::string>> rows;
        for (const auto& entry : list.Entries) {
            rows.push_back({entry.Name, entry.Type, std::to_string(entry.Size), entry.ModTime});
        }
        // The notice comes after the table and is skipped when writing the table fails.
        if (errs::error e = writeTable(*c.stdOut, {"NAME", "TYPE", "SIZE", "MODIFIED"}, rows)) return e;
        if (list.Truncated) c.notice("ravlo-cli: entry list truncated by the app\n");
        return nullptr;
    });
}

errs::error cmdSftpRead(client& c, const std::vector<std::string>& args) {
    cliapi::SftpReadResponse file;
    callResult r = fetchRemote(c, args, "read", "read", file);
    if (r.err) return r.err;
    return c.print(r.body, [&]() -> errs::error {
        // The content is moved out here, so file.Content must not be read below; the other fields
        // are still intact.
        if (errs::error e = writeRemoteText(c, std::move(file.Content))) return e;
        if (file.Truncated) c.notice("ravlo-cli: file content truncated by the app\n");
        if (!file.Hash.empty()) {
            c.notice("ravlo-cli: hash " + file.Hash + " · " + std::to_string(file.Size) + " bytes\n");
        }
        return nullptr;
    });
}

}  // namespace

errs::error cmdSftp(client& c, const std::vector<std::string>& args) {
    if (args.empty()) return newUsageError("sftp: expects a subcommand (ls|read|write)");
    // begin() + 1 is valid because the empty case has returned above. A lone subcommand word gives
    // an empty list, which the handlers refuse themselves.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "ls") return cmdSftpList(c, rest);
    if (args[0] == "read") return cmdSftpRead(c, rest);
    if (args[0] == "write") return cmdSftpWrite(c, rest);
    return newUsageError("sftp: unknown subcommand " + errs::Quote(args[0]));
}

}  // namespace ravlo
