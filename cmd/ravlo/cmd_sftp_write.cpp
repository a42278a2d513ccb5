/*
 * Saves text to a remote file: two fixed words, then options, then content taken from the command
 * line or a local file and sent in one PUT. Words and content are checked before the request is
 * made. A conflict arrives as a field of a successful answer and is turned into an error here.
 */
#include "cliapi/records.h"
#include "cmd_fetch.h"
#include "cmd_sftp.h"
#include "cmd_text.h"
#include "files/read.h"
#include "flags.h"

namespace ravlo {

errs::error cmdSftpWrite(client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) return newUsageError("sftp write: expects <sessionID> <path> and options");
    // These two words are taken by position, before option parsing, so a path that begins with "-"
    // is not mistaken for an option.
    const std::string& sessionID = args[0];
    const std::string& path = args[1];

    std::string expectedHash, content, contentFile;
    flagSet flags("sftp write");
    flags.text("expected-hash", &expectedHash);
    flags.text("content", &content);
    flags.text("content-file", &contentFile);
    if (errs::error e = flags.parse({args.begin() + 2, args.end()})) {
        return newUsageError("sftp write: " + e->message());
    }
    if (!flags.rest().empty()) return newUsageError("sftp write: unexpected arguments");
    // given() is asked instead of testing for an empty string: `--content ""` is a valid request
    // for empty content and must count as given.
    const bool inlineGiven = flags.given("content");
    const bool fromFile = flags.given("content-file");
    if (inlineGiven && fromFile) {
        return newUsageError("sftp write: --content and --content-file are mutually exclusive");
    }
    if (!inlineGiven && !fromFile) {
        return newUsageError("sftp write: one of --content or --content-file is required");
    }

    if (fromFile) {
        // The file is read only after the option checks, so a usage error touches no file.
        auto [bytes, readErr] = files::ReadRegularFile(contentFile);
        if (readErr) return errs::Context("read content file", readErr);
        content = std::move(bytes);
    }
    // The content travels as a JSON string: anything but UTF-8 text would reach the file altered.
    if (!utf8::Valid(content)) return errs::New("sftp write: content is not valid UTF-8 text");

    // Without --expected-hash the key is still sent, with an empty string as its value.
    const requestBody body{
        {"content", content}, {"expectedHash", expectedHash}, {"path", path}, {"sessionId", sessionID}};
    cliapi::SftpWriteResponse result;
    callResult r = fetch(c, "PUT", "/v1/sftp/write", body, "write", result);
    if (r.err) return r.err;

    if (!result.Conflict) return c.print(r.body, [&] { return c.out("saved " + path + "\n"); });
    // A conflict: nothing was written. JSON mode still shows the answer, then the notice.
    if (c.jsonOutput) {
        // A failure to print the answer takes precedence over the conflict error.
        if (errs::error e = c.print(r.body)) return e;
        c.notice("ravlo-cli: write conflict, current hash " + result.CurrentHash + "\n");
    } else {
        c.notice("ravlo-cli: write conflict, current hash " + result.CurrentHash + " (nothing was written)\n");
    }
    // Returned in both output modes, so the command ends in an error although the request
    // succeeded. The status and code are set here, not taken from the answer.
    return newAPIError(409, "CONFLICT", "file changed since the expected hash");
}

}  // namespace ravlo
