#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cliapi/records.h"
#include "cmd_sftp.h"
#include "cmd_text.h"
#include "flags.h"

namespace ravlo {
namespace {

// The whole local file; failures read "open <path>: <reason>" or "read <path>: <reason>".
errs::error readLocalFile(const std::string& path, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errs::PathErr("open", path, errno);
    errs::error failure;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errs::PathErr("read", path, errno);
            break;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return failure;
}

}  // namespace

errs::error cmdSftpWrite(client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) return newUsageError("sftp write: expects <sessionID> <path> and options");
    const std::string& sessionID = args[0];
    const std::string& path = args[1];

    std::string expectedHash, content, contentFile;
    flagSet flags("sftp write");
    flags.text("expected-hash", &expectedHash);
    flags.text("content", &content);
    flags.text("content-file", &contentFile);
    if (errs::error e = flags.parse({args.begin() + 2, args.end()})) return newUsageError("sftp write: " + e->message());
    if (!flags.rest().empty()) return newUsageError("sftp write: unexpected arguments");
    const bool inline_ = flags.given("content");
    const bool fromFile = flags.given("content-file");
    if (inline_ && fromFile) return newUsageError("sftp write: --content and --content-file are mutually exclusive");
    if (!inline_ && !fromFile) return newUsageError("sftp write: one of --content or --content-file is required");

    if (fromFile) {
        content.clear();
        if (errs::error e = readLocalFile(contentFile, content)) return errs::Context("read content file", e);
    }
    // The content travels as a JSON string: anything but UTF-8 text would reach the file altered.
    if (!validUTF8(content)) return errs::New("sftp write: content is not valid UTF-8 text");

    callResult r = c.call("PUT", "/v1/sftp/write",
                          requestBody{{"content", content}, {"expectedHash", expectedHash}, {"path", path},
                                      {"sessionId", sessionID}});
    if (r.err) return r.err;
    cliapi::SftpWriteResponse result;
    if (errs::error e = cliapi::Decode(r.body, result)) return errs::Context("decode write", e);

    if (c.jsonOutput) {
        if (errs::error e = c.print(r.body)) return e;
        if (result.Conflict) c.notice("ravlo-cli: write conflict, current hash " + result.CurrentHash + "\n");
    } else if (result.Conflict) {
        c.notice("ravlo-cli: write conflict, current hash " + result.CurrentHash + " (nothing was written)\n");
    } else {
        return c.out("saved " + path + "\n");
    }
    if (result.Conflict) return newAPIError(409, "CONFLICT", "file changed since the expected hash");
    return nullptr;
}

}  // namespace ravlo
