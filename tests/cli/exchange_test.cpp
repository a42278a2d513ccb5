// One command's exchange end to end: the built ravlo-cli against the fake application, with the
// answers, failures and output rules that every command shares (status drives them here).
#include <gtest/gtest.h>

#include "fakeapp.h"
#include "runcli.h"

using fakeapp::FakeApp;
using fakeapp::Reply;
using fakeapp::RunOptions;
using fakeapp::runCli;
using namespace std::chrono_literals;

namespace {

// Drives the status command of ravlo-cli through whole exchanges with a FakeApp and compares
// stdout, stderr and exit status. A test sets the answer for the route or rewrites the handshake
// file first, then starts the program with runCli, because the child process reads both during its
// run. The statuses tell the failures apart: 1 for wrong arguments, 2 when no complete answer
// arrives, 4 for a refused token, and 5 for an error answer or a result that cannot be decoded or
// written.
const char* kStatus = R"({"version":"1.2.3","pid":42,"hostCount":3,"sessionCount":1})";
const std::string kUnauthorizedLine =
    "ravlo-cli: unauthorized: the handshake token is not accepted (restart the app or re-read the handshake file)\n";

Reply delayed(Reply r, std::chrono::milliseconds d) {
    r.delay = d;
    return r;
}

Reply closing(Reply r, Reply::Close how) {
    r.close = how;
    return r;
}

// compare clamps its count to the length of s, so an s shorter than the prefix gives false and
// does not throw.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// With --json the body is printed as received, except that newlines at its end become exactly one:
// two shrink to one, and a carriage return before the newline stays. The answer is still decoded
// first, so the 3 MiB row fails even with --json. An error body that is not the expected JSON is
// reported as HTTP_ERROR, and an empty message leaves out the colon.
TEST(ExchangeRun, AnswersAndExitStatus) {
    FakeApp app;
    // Built at run time because the URL holds the fake application's port; the rows that end with
    // status 2 share it.
    const std::string cause = "cannot reach the Ravlo app: Get \"" + app.baseURL() + "/v1/status\": ";
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::string> words;
        std::string out;
        std::string err;  // a line ending in "…" is compared as a prefix
        int status;
    } cases[] = {
        {"text", Reply::json(200, kStatus), {"status"}, "Ravlo 1.2.3 · pid 42 · 3 hosts · 1 sessions\n", "", 0},
        {"json", Reply::json(200, std::string(kStatus) + "\n\n"), {"--json", "status"}, std::string(kStatus) + "\n", "", 0},
        {"json after the word, twice", Reply::json(200, std::string(kStatus) + "\r\n"), {"status", "--json", "--json"},
         std::string(kStatus) + "\r\n", "", 0},
        {"json then a word", Reply::json(200, kStatus), {"status", "--json", "x"}, "",
         "ravlo: status: unexpected arguments\n…", 1},
        {"401", Reply::error(401, "UNAUTHORIZED", "bad token"), {"status"}, "", kUnauthorizedLine, 4},
        {"403", Reply::error(403, "FORBIDDEN", "not here"), {"status"}, "", "ravlo: FORBIDDEN: not here (HTTP 403)\n", 5},
        {"404", Reply::error(404, "NOT_FOUND", ""), {"status"}, "", "ravlo: NOT_FOUND (HTTP 404)\n", 5},
        {"500 html", Reply::json(500, "<html>boom</html>"), {"--json", "status"}, "", "ravlo: HTTP_ERROR (HTTP 500)\n", 5},
        {"3 MiB", Reply::json(200, "{\"version\":\"" + std::string(3 << 20, 'v') + "\"}"), {"--json", "status"}, "",
         "ravlo: decode status: …", 5},
        {"not json", Reply::json(200, "hello"), {"status"}, "", "ravlo: decode status: …", 5},
        {"closed in the body", closing(Reply::json(200, kStatus), Reply::Close::midBody), {"status"}, "",
         "ravlo-cli: " + cause + "unexpected EOF\n", 2},
        {"no answer", closing(Reply::json(200, kStatus), Reply::Close::beforeAnswer), {"status"}, "",
         "ravlo-cli: " + cause + "unexpected EOF\n", 2},
        {"slower than --timeout", delayed(Reply::json(200, kStatus), 5s), {"status"}, "",
         "ravlo-cli: " + cause + "context deadline exceeded (Client.Timeout exceeded while awaiting headers)\n", 2},
    };
    for (const auto& c : cases) {
        // The rows share one FakeApp and one route, so each sets its own answer before its run.
        app.on("GET", "/v1/status", c.reply);
        std::vector<std::string> args{"--timeout", "200ms"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto start = std::chrono::steady_clock::now();
        auto r = runCli(app.args(args));
        // The slow reply takes 5 s, so a run that ends within 4 s was cut short by --timeout and
        // did not wait for the answer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        const std::string dots = "…";
        if (c.err.size() >= dots.size() && c.err.compare(c.err.size() - dots.size(), dots.size(), dots) == 0) {
            EXPECT_TRUE(startsWith(r.err, c.err.substr(0, c.err.size() - dots.size()))) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

TEST(ExchangeRun, RequestOnTheWire) {
    // The blank in the token has to arrive unchanged in the Authorization header. No reply is set,
    // so the run relies on the answer FakeApp gives for status by itself.
    FakeApp app("tok en");
    auto r = runCli(app.args({"status"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto reqs = app.requests();
    // Must stop the test on failure, because reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/status");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].headerCount("Content-Type"), 0u);
    EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(app.port()));
}

TEST(ExchangeRun, TokenRefusedByTheApp) {
    FakeApp app;
    // The port is right and only the token differs, so the request arrives and FakeApp itself
    // refuses it; no 401 reply is set here.
    app.writeHandshake(R"({"version":1,"port":)" + std::to_string(app.port()) + R"(,"token":"stale"})");
    auto r = runCli(app.args({"status"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUnauthorizedLine);
    EXPECT_EQ(r.status, 4);
}

TEST(ExchangeRun, RefusedConnection) {
    FakeApp app;
    const std::string port = std::to_string(fakeapp::unusedPort());
    app.writeHandshake(R"({"version":1,"port":)" + port + R"(,"token":"t"})");
    auto r = runCli(app.args({"status"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ravlo-cli: cannot reach the Ravlo app: Get \"http://127.0.0.1:" + port +
                         "/v1/status\": dial tcp 127.0.0.1:" + port + ": connect: connection refused\n");
    EXPECT_EQ(r.status, 2);
}

TEST(ExchangeRun, ResultThatCannotBeWritten) {
    FakeApp app;
    app.on("GET", "/v1/status", Reply::json(200, kStatus));
    RunOptions full;
    full.stdoutPath = "/dev/full";
    for (auto words : {std::vector<std::string>{"status"}, {"--json", "status"}}) {
        auto r = runCli(app.args(words), full);
        EXPECT_EQ(r.err, "ravlo: write output: no space left on device\n");
        EXPECT_EQ(r.status, 5);
    }
}

TEST(ExchangeRun, ClosedPipeEndsWithTheBrokenPipeSignal) {
    FakeApp app;
    // The delay gives true time to exit, so the pipe has no reader left when the result is
    // written. Without it the line could still fit into the pipe's buffer and the run would end
    // with status 0.
    app.on("GET", "/v1/status", delayed(Reply::json(200, kStatus), 1s));
    RunOptions o;
    // PIPESTATUS is an array of bash. It is needed because $? after a pipeline gives the status of
    // the last command, here true.
    o.program = "/bin/bash";
    o.argv0 = "bash";
    auto r = runCli({"-c", "\"$0\" --handshake \"$1\" status | true; echo \"${PIPESTATUS[0]}\"", fakeapp::cliPath(),
                     app.handshakePath()},
                    o);
    // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13: 128 + 13 = 141.
    // Unlike with /dev/full, no error line is printed.
    EXPECT_EQ(r.out, "141\n");
    EXPECT_EQ(r.err, "");
}
