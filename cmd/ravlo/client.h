// The per-run client record of ravlo-cli and the pieces every command shares: the writers for
// results and notices, the HTTP exchange with the desktop application (call) and the output rule
// (print), the usage error, the application's error value and the fixed error values.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errs/errs.h"

namespace ravlo {

// Where results and notices go. write sends every byte or reports why it could not.
class writer {
public:
    virtual ~writer() = default;
    virtual errs::error write(std::string_view data) = 0;
};

// Writes to a file descriptor, retrying short writes and interrupted calls.
class fdWriter final : public writer {
public:
    explicit fdWriter(int fd) : fd_(fd) {}
    errs::error write(std::string_view data) override;
private:
    int fd_;
};

// Collects everything written; used by tests and by callers that assemble output first.
class stringWriter final : public writer {
public:
    errs::error write(std::string_view data) override {
        text.append(data);
        return nullptr;
    }
    std::string text;
};

// Writes a command's result completely to `out`. A failure comes back as "write output: <cause>",
// which ends the run with status 5 ("ravlo: write output: <cause>" on standard error).
errs::error writeOutput(writer& out, std::string_view data);

// A request body: text keys to text values, sent as one compact JSON object.
using requestBody = std::map<std::string, std::string>;

// The answer of one exchange: the body on success, otherwise the error.
struct callResult {
    std::string body;
    errs::error err;
};

// One per run, made once the handshake file has been read and found valid.
struct client {
    std::string baseURL;                 // "http://127.0.0.1:<port>"
    std::string bearerToken;             // the handshake's token, unchanged
    std::chrono::nanoseconds timeout{};  // limit of one whole HTTP exchange (--timeout)
    bool jsonOutput = false;
    // Standard output (results) and standard error (notices and errors). Not named stdout and
    // stderr, which some C libraries define as macros.
    writer* stdOut = nullptr;
    writer* stdErr = nullptr;

    // One authenticated exchange: `path` (already escaped) is appended to baseURL. Returns at most
    // 2 MiB of a 2xx answer's body, else errUnauthorized, an apiError, or errCannotReach wrapping
    // the cause.
    callResult call(const std::string& method, const std::string& path,
                    const std::optional<requestBody>& body = std::nullopt);

    // "Bearer <token>", the Authorization header of every request and of the shell's upgrade; nothing
    // when the token holds a character that no header value may hold (one that could end the line
    // and start a header of its own): such a token is never sent.
    std::optional<std::string> authorization() const;

    // JSON mode: the body without its trailing line feeds, then one line feed. Text mode: runs
    // `printer`, which may be empty when a command prints only in JSON mode. Returns the first
    // failure to write the result.
    errs::error print(std::string_view body, const std::function<errs::error()>& printer = {});

    // Writes a result to stdOut completely (see writeOutput).
    errs::error out(std::string_view data) { return writeOutput(*stdOut, data); }

    // Writes a notice to stdErr; a failure there is ignored.
    void notice(std::string_view data) { (void)stdErr->write(data); }
};

// An error that is only its message; it ends the run with status 1 and the usage text.
class usageError final : public errs::Error {
public:
    explicit usageError(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }
private:
    std::string text_;
};

errs::error newUsageError(std::string text);

// An error the application reported (or the client made on its behalf: 409 for a write conflict,
// 502 for a shell error message). Text: "code: message (HTTP status)" or "code (HTTP status)".
class apiError final : public errs::Error {
public:
    apiError(int status, std::string code, std::string message)
        : status(status), code(std::move(code)), msg(std::move(message)) {}
    std::string message() const override;
    int status;
    std::string code;
    std::string msg;
};

errs::error newAPIError(int status, std::string code, std::string message);

// The error envelope {"error": {"code", "message"}} of a failed answer as an apiError with the
// given status, or null when the body is no envelope or its code is empty.
errs::error decodeAPIError(int status, std::string_view body);

// Fixed values, recognised with errs::Is inside any wrapping.
extern const errs::error errCannotReach;       // "cannot reach the Ravlo app", status 2
extern const errs::error errUnauthorized;      // "unauthorized", status 4
extern const errs::error errHandshakeMissing;  // "handshake file is missing or invalid", status 3

// "cannot reach the Ravlo app: <cause>", recognisable as errCannotReach.
errs::error cannotReach(const errs::error& cause);
errs::error cannotReach(const std::string& cause);

// A command: the client record and the words after the command word.
using command = errs::error (*)(client&, const std::vector<std::string>& args);

}  // namespace ravlo
