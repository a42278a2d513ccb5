// status, hosts, sessions, open, close, exec and the completion command's own words, run as the
// built ravlo-cli against the fake application.
#include "commands_harness.h"

namespace clitest {
namespace {

// The rows script no routes and name no request, so runCase also fails if the application is
// contacted at all. Each expects status 1, an empty standard output and the full usage text after
// the message.
TEST(Commands, UsageErrorsSendNothing) {
    // The rows pin where --json is accepted: it must come before the command's own words. After
    // "--query web" it is parsed as an unknown flag, and after "status x" the extra word already
    // fails the run. Flag messages name the flag with one dash however it was typed, but a
    // bad-syntax message repeats the word as given. The blank exec commands include U+3000 and
    // U+00A0, so a check for ASCII blanks alone would not pass.
    runCases({
        {"status with a word", {"status", "x"}, {}, "", usage("status: unexpected arguments"), 1},
        {"status with --json after a word", {"status", "x", "--json"}, {}, "", usage("status: unexpected arguments"), 1},
        {"hosts with a plain word", {"hosts", "web"}, {}, "", usage("hosts: unexpected arguments"), 1},
        {"hosts with a word after the query", {"hosts", "--query", "a", "b"}, {}, "", usage("hosts: unexpected arguments"), 1},
        {"hosts --query last", {"hosts", "--query"}, {}, "", usage("hosts: flag needs an argument: -query"), 1},
        {"hosts -q", {"hosts", "-q", "x"}, {}, "", usage("hosts: flag provided but not defined: -q"), 1},
        {"hosts -h", {"hosts", "-h"}, {}, "", usage("hosts: flag: help requested"), 1},
        {"hosts --help", {"hosts", "--help"}, {}, "", usage("hosts: flag: help requested"), 1},
        {"hosts --json after the query", {"hosts", "--query", "web", "--json"}, {}, "",
         usage("hosts: flag provided but not defined: -json"), 1},
        {"hosts ---query", {"hosts", "---query=x"}, {}, "", usage("hosts: bad flag syntax: ---query=x"), 1},
        {"sessions with a word", {"sessions", "x"}, {}, "", usage("sessions: unexpected arguments"), 1},
        {"open without a word", {"open"}, {}, "", usage("open: expects exactly one hostID"), 1},
        {"open with two words", {"open", "h1", "h2"}, {}, "", usage("open: expects exactly one hostID"), 1},
        {"close without a word", {"close"}, {}, "", usage("close: expects exactly one sessionID"), 1},
        {"close with two words", {"close", "s1", "s2"}, {}, "", usage("close: expects exactly one sessionID"), 1},
        {"exec without words", {"exec"}, {}, "", usage("exec: expects <sessionID> and a command"), 1},
        {"exec with a session only", {"exec", "s1"}, {}, "", usage("exec: expects <sessionID> and a command"), 1},
        {"exec with -- alone", {"exec", "s1", "--"}, {}, "", usage("exec: command must not be empty"), 1},
        {"exec with blanks", {"exec", "s1", " \t "}, {}, "", usage("exec: command must not be empty"), 1},
        {"exec with Unicode blanks", {"exec", "s1", "\u3000", "\u00a0"}, {}, "", usage("exec: command must not be empty"), 1},
        {"exec with -- and blanks", {"exec", "s1", "--", " ", ""}, {}, "", usage("exec: command must not be empty"), 1},
        {"completion without a word", {"completion"}, {}, "", usage("completion 需要一个参数：bash、zsh 或 fish"), 1},
        {"completion with two words", {"completion", "bash", "zsh"}, {}, "",
         usage("completion 需要一个参数：bash、zsh 或 fish"), 1},
        {"completion Bash", {"completion", "Bash"}, {}, "", usage("completion 不支持 \"Bash\"（支持 bash、zsh、fish）"), 1},
        {"completion --json after the shell", {"completion", "zsh", "--json"}, {}, "",
         usage("completion 需要一个参数：bash、zsh 或 fish"), 1},
    });
}

// Completion has no need of the application's answers, yet the handshake is checked before the
// script is printed, so a bad file stops this command too.
TEST(Commands, CompletionNeedsTheHandshakeFile) {
    fakeapp::FakeApp app;
    // An empty object is well-formed JSON, so the run gets past parsing and fails on the version,
    // which reads as 0 when absent.
    app.writeHandshake("{}");
    fakeapp::RunResult r = fakeapp::runCli(app.args({"completion", "bash"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ravlo-cli: handshake file is missing or invalid: cliapi: handshake version 0 is not supported\n");
    // Status 3 is for the handshake, apart from 1 for usage errors and 5 for failed requests or
    // output.
    EXPECT_EQ(r.status, 3);
}

// Runs the command with --json after its name and then before it; both places must be accepted and
// change nothing in the script.
TEST(Commands, CompletionWordsAfterJson) {
    fakeapp::FakeApp app;
    fakeapp::RunResult zsh = fakeapp::runCli(app.args({"completion", "--json", "zsh"}));
    EXPECT_EQ(zsh.status, 0);
    // With a start position of 0, rfind can match only at the front, so this is a prefix test. It
    // pins the first line and leaves the rest of the script free to change.
    EXPECT_EQ(zsh.out.rfind("#compdef ravlo-cli\n", 0), 0u);
    fakeapp::RunResult again = fakeapp::runCli(app.args({"--json", "completion", "zsh"}));
    // Comparing with the first run covers the whole script without a copy of it here.
    EXPECT_EQ(again.out, zsh.out);
    // Counts over both runs, as they share one fake application.
    EXPECT_EQ(app.requestCount(), 0u);
}

// The script is produced locally, so the write to standard output is the step that fails.
TEST(Commands, CompletionToAFullDevice) {
    fakeapp::FakeApp app;
    fakeapp::RunOptions options;
    // Writes to /dev/full fail with ENOSPC, which gives a full disk without filling one. The
    // output does not come back for comparison, so the test checks only the error text and the
    // status.
    options.stdoutPath = "/dev/full";
    fakeapp::RunResult r = fakeapp::runCli(app.args({"completion", "fish"}), options);
    EXPECT_EQ(r.err, "ravlo: write output: no space left on device\n");
    EXPECT_EQ(r.status, 5);
}

// Has no trailing line feed on purpose: the rows add their own endings to show how --json output
// is finished.
const std::string kStatus = R"({"version":"1.2.3","pid":42,"hostCount":3,"sessionCount":1})";
// The body is empty and still compared, so a GET that began to send one would fail.
const SentRequest kGetStatus{"GET", "/v1/status", ""};

// Covers both output forms and a refused request. The error row still expects the GET, since the
// failure comes from the application's answer.
TEST(Commands, Status) {
    // In JSON mode the body is passed through and ends in one line feed: one is added when there
    // is none, and two become one. Repeating --json is harmless. The text form does not adjust
    // words for number ("1 sessions"), shows absent counts as 0, and leaves two blanks where the
    // version is empty.
    runCases({
        {"text", {"status"}, {{"GET", "/v1/status", json(kStatus)}},
         "Ravlo 1.2.3 · pid 42 · 3 hosts · 1 sessions\n", "", 0, kGetStatus},
        {"json after the word, twice", {"status", "--json", "--json"}, {{"GET", "/v1/status", json(kStatus + "\n\n")}},
         kStatus + "\n", "", 0, kGetStatus},
        {"json before the word", {"--json", "status"}, {{"GET", "/v1/status", json(kStatus)}}, kStatus + "\n", "", 0,
         kGetStatus},
        {"negative pid", {"status"}, {{"GET", "/v1/status", json(R"({"version":"","pid":-1})")}},
         "Ravlo  · pid -1 · 0 hosts · 0 sessions\n", "", 0, kGetStatus},
        {"application error", {"status"}, {{"GET", "/v1/status", fakeapp::Reply::error(503, "BUSY", "try later")}}, "",
         "ravlo: BUSY: try later (HTTP 503)\n", 5, kGetStatus},
    });
}

// The second host has no group and no tags, and its longer id sets the width of the first column,
// so one table shows both padding and left-out cells.
const std::string kHosts =
    R"([{"id":"h1","name":"web01","address":"10.0.0.1","port":22,"protocol":"ssh","group":"prod","tags":["a","b"]},)"
    R"({"id":"host-22","name":"db","address":"db.example","port":3389,"protocol":"rdp"}])";

// Hosts that a query of WEB in blanks selects (h1 by address, h2 by tag, h5 by group) or not
// (h3 only by protocol, h4 only by port).
const std::string kFilterHosts =
    R"([{"id":"h1","name":"alpha","address":"web01.lan","port":22,"protocol":"ssh"},)"
    R"({"id":"h2","name":"beta","address":"10.0.0.2","port":22,"protocol":"ssh","tags":["x","web-servers"]},)"
    R"({"id":"h3","name":"gamma","address":"10.0.0.3","port":22,"protocol":"web"},)"
    R"({"id":"h4","name":"delta","address":"10.0.0.4","port":8080,"protocol":"ssh"},)"
    R"({"id":"h5","name":"eps","address":"10.0.0.5","port":22,"protocol":"ssh","group":"Web"}])";

// The same request is expected with and without --query: filtering happens in the client, and the
// query never reaches the application.
const SentRequest kGetHosts{"GET", "/v1/hosts", ""};

TEST(Commands, Hosts) {
    // A column is as wide as its longest cell plus two blanks: "host-22" has 7 characters, so NAME
    // starts at offset 9. The db row ends right after "rdp", because empty cells at the end of a
    // row leave no trailing blanks.
    const std::string table =
        "ID       NAME   ADDRESS     PORT  PROTOCOL  GROUP  TAGS\n"
        "h1       web01  10.0.0.1    22    ssh       prod   a,b\n"
        "host-22  db     db.example  3389  rdp\n";
    // For h2 the empty group lies before a filled cell, so its padding stays. PROTOCOL takes 10
    // places and GROUP 7; less the 3 of "ssh", that leaves 14 blanks.
    const std::string filtered =
        "ID  NAME   ADDRESS    PORT  PROTOCOL  GROUP  TAGS\n"
        "h1  alpha  web01.lan  22    ssh\n"
        "h2  beta   10.0.0.2   22    ssh" + std::string(14, ' ') + "x,web-servers\n"
        "h5  eps    10.0.0.5   22    ssh       Web\n";
    // Expected for an empty and for a blank query, which both mean no filter rather than no match.
    // It holds h3 and h4, the two that the filtered table lacks.
    const std::string everyFilterHost =
        "ID  NAME   ADDRESS    PORT  PROTOCOL  GROUP  TAGS\n"
        "h1  alpha  web01.lan  22    ssh\n"
        "h2  beta   10.0.0.2   22    ssh" + std::string(14, ' ') + "x,web-servers\n"
        "h3  gamma  10.0.0.3   22    web\n"
        "h4  delta  10.0.0.4   8080  ssh\n"
        "h5  eps    10.0.0.5   22    ssh       Web\n";
    // Wraps a body as the single scripted route, so the rows below differ only in what matters to
    // them.
    auto hosts = [](const std::string& body) { return std::vector<Route>{{"GET", "/v1/hosts", json(body)}}; };
    // The query is trimmed of Unicode white space, compared without case and matched as one
    // substring, so "prod db" finds nothing although each word occurs. The last --query wins.
    // Widths come from the rows shown: NAME takes 7 places in the full table but 6 when only db is
    // left. They are counted in bytes: "ärzte-büro" has 10 characters but 12 bytes, so its header
    // is padded to 14 places. JSON mode ignores the filter but still refuses a --query without a
    // value, before anything is sent.
    runCases({
        {"table", {"hosts"}, hosts(kHosts), table, "", 0, kGetHosts},
        {"query in blanks and upper case", {"hosts", "--query", "  WEB\t"}, hosts(kFilterHosts), filtered, "", 0, kGetHosts},
        {"query after =", {"hosts", "-query=Web"}, hosts(kFilterHosts), filtered, "", 0, kGetHosts},
        {"query in Unicode blanks", {"hosts", "--query", "\u00a0wEb\u3000\u0085"}, hosts(kFilterHosts), filtered, "", 0,
         kGetHosts},
        {"empty query", {"hosts", "--query="}, hosts(kFilterHosts), everyFilterHost, "", 0, kGetHosts},
        {"blank query", {"hosts", "--query", "   "}, hosts(kFilterHosts), everyFilterHost, "", 0, kGetHosts},
        {"query is one substring", {"hosts", "--query", "prod db"}, hosts(kHosts), "no hosts\n", "", 0, kGetHosts},
        {"query matching nothing", {"hosts", "--query", "zzz"}, hosts(kHosts), "no hosts\n", "", 0, kGetHosts},
        {"last query counts", {"hosts", "--query", "zzz", "--query", "DB.EX"}, hosts(kHosts),
         "ID       NAME  ADDRESS     PORT  PROTOCOL  GROUP  TAGS\nhost-22  db    db.example  3389  rdp\n", "", 0, kGetHosts},
        {"non-ASCII query", {"hosts", "--query", "ÄRZTE"},
         hosts(R"([{"id":"x","name":"ärzte-büro","address":"a","port":1,"protocol":"ssh"}])"),
         "ID  NAME          ADDRESS  PORT  PROTOCOL  GROUP  TAGS\nx   ärzte-büro  a        1     ssh\n", "", 0, kGetHosts},
        {"empty list", {"hosts"}, hosts("[]"), "no hosts\n", "", 0, kGetHosts},
        {"null list", {"hosts"}, hosts("null"), "no hosts\n", "", 0, kGetHosts},
        {"json: the whole list, filter ignored", {"hosts", "--json", "--query", "zzz"}, hosts(kHosts + "\n"),
         kHosts + "\n", "", 0, kGetHosts},
        {"json before the word", {"--json", "hosts"}, hosts(kHosts), kHosts + "\n", "", 0, kGetHosts},
        {"json: query errors still count", {"--json", "hosts", "--query"}, hosts(kHosts), "",
         usage("hosts: flag needs an argument: -query"), 1},
        {"answer with a wrong type", {"hosts"}, hosts(R"([{"id":"h1","port":"22"}])"), "",
         "ravlo: decode hosts: " + kAnyReason, 5, kGetHosts},
    });
}

// An answer that is an object where a list belongs fails in both modes, and nothing reaches stdout.
TEST(Commands, HostsAnswerThatIsAnObject) {
    // Valid JSON of the wrong shape, so it is the decoding into a list that has to fail, not the
    // parsing.
    const std::vector<Route> object = {{"GET", "/v1/hosts", json(R"({"id":"h1"})")}};
    // The JSON row shows that hosts decodes the answer even when it prints the raw body; close,
    // tested below, does not.
    runCases({
        {"text", {"hosts"}, object, "", "ravlo: decode hosts: " + kAnyReason, 5, kGetHosts},
        {"json", {"hosts", "--json"}, object, "", "ravlo: decode hosts: " + kAnyReason, 5, kGetHosts},
    });
}

// Follows the hosts tests: the same table rules, the same "no ..." line for an empty or null list,
// and the same refusal of an object in JSON mode.
TEST(Commands, Sessions) {
    const SentRequest get{"GET", "/v1/sessions", ""};
    // The second session has no title. Its column lies in the middle of the table, so the gap must
    // be padded for KIND and STATE to stay aligned.
    const std::string body =
        R"([{"id":"s1","hostId":"h1","title":"web shell","kind":"ssh","state":"connected"},)"
        R"({"id":"s-long-2","hostId":"h2","kind":"rdp","state":"connecting"}])";
    // TITLE takes 11 places, the 9 of "web shell" plus two, and the row without a title fills them
    // all with blanks.
    runCases({
        {"table", {"sessions"}, {{"GET", "/v1/sessions", json(body)}},
         "ID        HOST  TITLE      KIND  STATE\n"
         "s1        h1    web shell  ssh   connected\n"
         "s-long-2  h2               rdp   connecting\n",
         "", 0, get},
        {"empty", {"sessions"}, {{"GET", "/v1/sessions", json("[]")}}, "no sessions\n", "", 0, get},
        {"null", {"sessions"}, {{"GET", "/v1/sessions", json("null")}}, "no sessions\n", "", 0, get},
        {"json", {"sessions", "--json"}, {{"GET", "/v1/sessions", json(body)}}, body + "\n", "", 0, get},
        {"object answer", {"sessions", "--json"}, {{"GET", "/v1/sessions", json("{}")}}, "",
         "ravlo: decode sessions: " + kAnyReason, 5, get},
    });
}

// Each row expects one POST whose body is compared byte for byte, so the JSON escaping is pinned
// along with the value.
TEST(Commands, Open) {
    const std::string session = R"({"id":"s9","hostId":"h1","title":"web","kind":"ssh","state":"connected"})";
    runCases({
        {"text", {"open", "h1"}, {{"POST", "/v1/sessions", json(session)}}, "session s9 opened · ssh connected · web\n",
         "", 0, SentRequest{"POST", "/v1/sessions", R"({"hostId":"h1"})"}},
        {"no title", {"open", "h1"}, {{"POST", "/v1/sessions", json(R"({"id":"s9","kind":"rdp","state":"opening"})")}},
         "session s9 opened · rdp opening · \n", "", 0, SentRequest{"POST", "/v1/sessions", R"({"hostId":"h1"})"}},
        {"empty word is a word", {"open", ""}, {{"POST", "/v1/sessions", json(session)}},
         "session s9 opened · ssh connected · web\n", "", 0, SentRequest{"POST", "/v1/sessions", R"({"hostId":""})"}},
        {"escaped body", {"open", "a\"<&>"}, {{"POST", "/v1/sessions", json(session)}},
         "session s9 opened · ssh connected · web\n", "", 0,
         SentRequest{"POST", "/v1/sessions", R"({"hostId":"a\"\u003c\u0026\u003e"})"}},
        {"json", {"--json", "open", "h1"}, {{"POST", "/v1/sessions", json(session + "\r\n")}}, session + "\r\n", "", 0,
         SentRequest{"POST", "/v1/sessions", R"({"hostId":"h1"})"}},
        {"not found", {"open", "nope"}, {{"POST", "/v1/sessions", fakeapp::Reply::error(404, "HOST_NOT_FOUND", "")}},
         "", "ravlo: HOST_NOT_FOUND (HTTP 404)\n", 5, SentRequest{"POST", "/v1/sessions", R"({"hostId":"nope"})"}},
        {"undecodable", {"open", "h1"}, {{"POST", "/v1/sessions", json("[]")}}, "",
         "ravlo: decode session: " + kAnyReason, 5,
         SentRequest{"POST", "/v1/sessions", R"({"hostId":"h1"})"}},
    });
}

// The id goes into the request path, so these rows pin its escaping, while the printed text keeps
// the id as typed.
TEST(Commands, Close) {
    // A slash must become %2F, or "a/b" would address a deeper path. The second row fixes the set:
    // the blank, ; , ? % ! and * are escaped, é becomes its two UTF-8 bytes %C3%A9, and $&+:=@-._~
    // stay. The answer is never decoded, so "not json" does no harm in either mode, and JSON mode
    // turns an empty answer into a lone line feed. Rows without a route rely on the fake's default
    // answer.
    runCases({
        {"slash escaped in the path, not in the text", {"close", "a/b"}, {}, "session a/b closed\n", "", 0,
         SentRequest{"DELETE", "/v1/sessions/a%2Fb", ""}},
        {"path segment escaping", {"close", "x y;,?%é$&+:=@-._~!*"}, {}, "session x y;,?%é$&+:=@-._~!* closed\n", "", 0,
         SentRequest{"DELETE", "/v1/sessions/x%20y%3B%2C%3F%25%C3%A9$&+:=@-._~%21%2A", ""}},
        {"json with an empty answer", {"close", "--json", "s1"}, {}, "\n", "", 0,
         SentRequest{"DELETE", "/v1/sessions/s1", ""}},
        {"json: the answer is not decoded", {"close", "--json", "s1"},
         {{"DELETE", "/v1/sessions/*", json("not json\n")}}, "not json\n", "", 0,
         SentRequest{"DELETE", "/v1/sessions/s1", ""}},
        {"text: the answer is not looked at", {"close", "s1"}, {{"DELETE", "/v1/sessions/*", json("not json")}},
         "session s1 closed\n", "", 0, SentRequest{"DELETE", "/v1/sessions/s1", ""}},
        {"application error", {"close", "s1"},
         {{"DELETE", "/v1/sessions/*", fakeapp::Reply::error(404, "SESSION_NOT_FOUND", "no such session")}}, "",
         "ravlo: SESSION_NOT_FOUND: no such session (HTTP 404)\n", 5, SentRequest{"DELETE", "/v1/sessions/s1", ""}},
    });
}

// Covers how the words become one command string and how the remote result is split between
// standard output and standard error.
TEST(Commands, Exec) {
    auto answer = [](const std::string& body) { return std::vector<Route>{{"POST", "/v1/exec", json(body)}}; };
    // The expected body has command before sessionId. As bodies are compared as text, a different
    // field order would fail although the JSON means the same.
    auto sent = [](const std::string& body) { return SentRequest{"POST", "/v1/exec", body}; };
    // Its output already ends in a line feed, so the rows using it also show that no second one is
    // added.
    const std::string ok = R"({"exitCode":0,"output":"total 0\n","truncated":false})";
    // Words are joined with single blanks and not quoted, so "ls" and "my file" arrive as "ls my
    // file". Only a -- directly after the session id is dropped. Blanks around a command are sent
    // as they are, though a command of blanks alone is refused. Output without a final line feed
    // gets one, even after a carriage return, but empty output stays empty. A remote exit code of
    // 2 is only a notice: the client still ends with 0. JSON mode prints no notices. A 401 has its
    // own wording and status 4, unlike the 5 of other application errors.
    runCases({
        {"words joined", {"exec", "s1", "ls", "-l"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"ls -l","sessionId":"s1"})")},
        {"a word with a blank is not quoted", {"exec", "s1", "ls", "my file"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"ls my file","sessionId":"s1"})")},
        {"-- dropped, <> escaped", {"exec", "s1", "--", "echo", "<b>&"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"echo \u003cb\u003e\u0026","sessionId":"s1"})")},
        {"only the first -- dropped", {"exec", "s1", "--", "--", "x"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"-- x","sessionId":"s1"})")},
        {"a later -- stays", {"exec", "s1", "a", "--", "b"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"a -- b","sessionId":"s1"})")},
        {"untrimmed command sent", {"exec", "s1", " ls "}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":" ls ","sessionId":"s1"})")},
        {"session id beginning with a dash", {"exec", "-s", "ls"}, answer(ok), "total 0\n", "", 0,
         sent(R"({"command":"ls","sessionId":"-s"})")},
        {"empty output", {"exec", "s1", "true"}, answer(R"({"exitCode":0,"output":""})"), "", "", 0,
         sent(R"({"command":"true","sessionId":"s1"})")},
        {"line feed added", {"exec", "s1", "x"}, answer(R"({"exitCode":0,"output":"a\r"})"), "a\r\n", "", 0,
         sent(R"({"command":"x","sessionId":"s1"})")},
        {"truncated and exit code 2", {"exec", "s1", "x"},
         answer(R"({"exitCode":2,"output":"partial","truncated":true})"), "partial\n",
         "ravlo-cli: output truncated by the app\nravlo-cli: remote exit code 2\n", 0,
         sent(R"({"command":"x","sessionId":"s1"})")},
        {"negative exit code", {"exec", "s1", "x"}, answer(R"({"exitCode":-1,"output":""})"), "",
         "ravlo-cli: remote exit code -1\n", 0, sent(R"({"command":"x","sessionId":"s1"})")},
        {"json: body only, no notices", {"exec", "--json", "s1", "x"},
         answer(R"({"exitCode":3,"output":"o","truncated":true})" "\n"),
         R"({"exitCode":3,"output":"o","truncated":true})" "\n", "", 0, sent(R"({"command":"x","sessionId":"s1"})")},
        {"undecodable", {"exec", "s1", "x"}, answer(R"({"exitCode":1.5})"), "",
         "ravlo: decode exec: " + kAnyReason, 5,
         sent(R"({"command":"x","sessionId":"s1"})")},
        {"unauthorized", {"exec", "s1", "x"}, {{"POST", "/v1/exec", fakeapp::Reply::error(401, "UNAUTHORIZED", "no")}},
         "", "ravlo-cli: unauthorized: the handshake token is not accepted (restart the app or re-read the handshake file)\n",
         4, sent(R"({"command":"x","sessionId":"s1"})")},
    });
}

// Output that cannot be written completely ends the run with status 5; the notices on standard
// error still go out, before the error line.
TEST(Commands, ExecOutputToAFullDevice) {
    fakeapp::FakeApp app;
    // The same line ends each expected text below, so the comparison also proves that the notices
    // come before it.
    const std::string failed = "ravlo: write output: no space left on device\n";
    // Each pair holds an answer and the standard error it must lead to: no notice, both notices,
    // and the exit code alone.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"exitCode":0,"output":"data"})", failed},
        {R"({"exitCode":2,"output":"data","truncated":true})",
         "ravlo-cli: output truncated by the app\nravlo-cli: remote exit code 2\n" + failed},
        {R"({"exitCode":-1,"output":"data"})", "ravlo-cli: remote exit code -1\n" + failed},
    };
    fakeapp::RunOptions options;
    options.stdoutPath = "/dev/full";
    for (const auto& [answer, errors] : cases) {
        // The route is scripted again on the same application before each run, so every run has to
        // see its own answer.
        app.on("POST", "/v1/exec", json(answer));
        fakeapp::RunResult r = fakeapp::runCli(app.args({"exec", "s1", "cat", "x"}), options);
        // The answer is added to the failure text because this loop has no SCOPED_TRACE to name
        // the case.
        EXPECT_EQ(r.err, errors) << answer;
        // The failed write decides the status, whatever the remote exit code was: 0, 2 and -1 all
        // end in 5.
        EXPECT_EQ(r.status, 5) << answer;
    }
}

}  // namespace
}  // namespace clitest
