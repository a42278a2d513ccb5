// The helper end to end against FreeRDP's shadow server on a private X display.
#include "helper_process.h"
#include "shadow_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

// One shadow server serves the whole suite, because starting an X display and making a certificate
// is slow. Tests start a helper of their own, but the desktop colour carries over from one test to
// the next.
class HelperSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new shadow_server(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
    // server's port and fingerprint without checking them.
    void SetUp() override { ASSERT_TRUE(server && server->ready()) << "shadow server did not start"; }

    // The address must stay the first argument line, since one test replaces element 0. The unset
    // list removes the settings of the surrounding shell, and whatever certificate choice a test
    // wants comes in through env.
    static helper_process::options session(std::map<std::string, std::string> env) {
        helper_process::options o;
        o.argument_lines = {"/v:127.0.0.1:" + std::to_string(server->port()), "/u:x", "/p:", "/bpp:32"};
        o.unset = {"RAVLO_RDP_CERT_SHA256", "RAVLO_RDP_CERT_INSECURE", "RAVLO_RDP_CLIPBOARD_MODE",
                   "RAVLO_RDP_DYNAMIC_RESOLUTION"};
        o.environment = std::move(env);
        return o;
    }
    static std::map<std::string, std::string> pinned() { return {{"RAVLO_RDP_CERT_SHA256", server->fingerprint()}}; }

    // Writes the fingerprint the way certificate tools often print it: "ab12" becomes "AB:12".
    // Digits are taken in pairs, so the length must be even; with an odd length hex[i + 1] would
    // be the terminating null.
    static std::string upper_with_colons(const std::string& hex) {
        std::string out;
        for (size_t i = 0; i < hex.size(); i += 2) {
            if (i) out += ':';
            out += static_cast<char>(toupper(hex[i]));
            out += static_cast<char>(toupper(hex[i + 1]));
        }
        return out;
    }

    // Matches on the prefix, so exit lines with different reasons are counted together and a
    // second one is noticed whatever it says.
    static size_t count_exit_lines(helper_process& h) {
        auto lines = h.control_lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("RAVLO-HELPER-EXIT", 0) == 0;
        }));
    }

    static shadow_server* server;
};

shadow_server* HelperSession::server = nullptr;

// A server that accepts TCP connections on 127.0.0.1 and never answers.
struct silent_listener {
    // Initialised before the constructor body runs, which binds this descriptor.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    silent_listener() {
        // sin_port stays 0, so bind lets the kernel choose a port and getsockname reads it back.
        // If a step fails, port remains 0, and the tests check for that. Nothing calls accept: the
        // kernel completes the TCP handshake from the backlog, and the client then waits for an
        // answer that does not come.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~silent_listener() { close(fd); }
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;
};

// The three lines are in the order the helper prints them, because the tests compare whole
// vectors. The subject and issuer are equal as the certificate is self-signed for CN=ravlo-test.
std::vector<std::string> report_lines(const std::string& fingerprint) {
    return {"RAVLO-CERT-SHA256 " + fingerprint, "RAVLO-CERT-SUBJECT CN = ravlo-test", "RAVLO-CERT-ISSUER CN = ravlo-test"};
}

}  // namespace

// Two outcomes are told apart: without a usable pin the helper asks for trust, and with a pin that
// differs it reports a mismatch. A pin of colons and blanks counts as none, "1 " does not switch
// checking off, and a 65-digit pin is refused although its first 64 digits are right. All end with
// status 5.
TEST_F(HelperSession, RefusedCertificateEndsWithStatusFiveAndNoExitLine) {
    struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* decision;
    } cases[] = {
        {"no pin", {}, "RAVLO-CERT-NEED-TRUST"},
        {"pin of nothing but colons and blanks", {{"RAVLO_RDP_CERT_SHA256", " :: \t"}}, "RAVLO-CERT-NEED-TRUST"},
        {"insecure switch with a trailing blank", {{"RAVLO_RDP_CERT_INSECURE", "1 "}}, "RAVLO-CERT-NEED-TRUST"},
        {"other fingerprint", {{"RAVLO_RDP_CERT_SHA256", std::string(64, '0')}}, "RAVLO-CERT-MISMATCH"},
        {"fingerprint and one digit more", {{"RAVLO_RDP_CERT_SHA256", server->fingerprint() + "0"}}, "RAVLO-CERT-MISMATCH"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_process h(session(c.env));
        EXPECT_EQ(h.wait_exit(20s), 5);
        auto expected = report_lines(server->fingerprint());
        expected.push_back(c.decision);
        // Comparing the whole list also proves that no exit line follows the decision.
        EXPECT_EQ(h.control_lines(), expected);
        EXPECT_EQ(h.frame_count(), 0u);
    }
}

TEST_F(HelperSession, PinnedSessionStreamsTheDesktopAndEndsOnClose) {
    auto env = pinned();
    // The pin is given in upper case with colons, so the session starts only if the helper reduces
    // it to the same form as the certificate's digest.
    env["RAVLO_RDP_CERT_SHA256"] = upper_with_colons(server->fingerprint());
    helper_process h(session(env));
    ASSERT_TRUE(h.wait_frames(3, 20s)) << h.stderr_text();
    ASSERT_TRUE(server->paint("red"));
    // The value holds red, green, blue and alpha from the highest byte down, so opaque red is
    // 0xFF0000FF and opaque blue 0x0000FFFF. Swapped red and blue channels would fail here.
    EXPECT_TRUE(h.wait_desktop_colour(0xFF0000FF, 10s));
    // A second colour shows that updates keep flowing after the first picture, and that the match
    // does not come from what was on the desktop before.
    ASSERT_TRUE(server->paint("blue"));
    EXPECT_TRUE(h.wait_desktop_colour(0x0000FFFF, 10s));

    h.write_stdin(input_record(5));
    EXPECT_EQ(h.wait_exit(10s), 0);
    EXPECT_FALSE(h.stream_broken());
    auto frames = h.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().seq, 0u);
    for (const auto& f : frames) {
        // 1024 by 768 is the screen size that Xvfb is started with.
        EXPECT_EQ(f.desktop_width, 1024u);
        EXPECT_EQ(f.desktop_height, 768u);
    }
    auto expected = report_lines(server->fingerprint());
    expected.push_back("RAVLO-HELPER-EXIT close-event");
    EXPECT_EQ(h.control_lines(), expected);
}

// These lines leave out /bpp:32, which session() otherwise gives, so the frames must come without
// the caller choosing a colour depth, and also when /gfx is asked for.
TEST_F(HelperSession, FramesComeWhateverTheLinesSayOfTheGraphicsPipeline) {
    struct {
        const char* name;
        std::vector<std::string> extra;  // after /v:, /u: and /p:
    } cases[] = {
        {"plain server, user and password", {}},
        {"pipeline asked for", {"/gfx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = session(pinned());
        opts.argument_lines = {"/v:127.0.0.1:" + std::to_string(server->port()), "/u:x", "/p:y"};
        opts.argument_lines.insert(opts.argument_lines.end(), c.extra.begin(), c.extra.end());
        helper_process h(opts);
        EXPECT_TRUE(h.wait_frames(3, 20s)) << h.stderr_text();
        h.write_stdin(input_record(5));
        EXPECT_EQ(h.wait_exit(10s), 0);
        EXPECT_FALSE(h.stream_broken());
        EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT close-event");
    }
}

TEST_F(HelperSession, AddressAsAnIpv6LiteralStillGivesNothingButFrameRecords) {
    // FreeRDP's parser prints a note of its own on standard output for a bracketed address.
    auto opts = session(pinned());
    opts.argument_lines[0] = "/v:[::ffff:127.0.0.1]:" + std::to_string(server->port());
    helper_process h(opts);
    ASSERT_TRUE(h.wait_frames(3, 20s)) << h.stderr_text();
    h.write_stdin(input_record(5));
    EXPECT_EQ(h.wait_exit(10s), 0);
    EXPECT_FALSE(h.stream_broken());
    const auto frames = h.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().seq, 0u);
    // Adds up header and payload of the frames and compares the sum with the bytes read. A single
    // stray byte from a library, before, between or after the records, would make the two differ.
    size_t record_bytes = 0;
    for (const auto& f : frames) record_bytes += helper_records::kFrameHeaderSize + f.payload_bytes;
    EXPECT_EQ(h.stdout_bytes(), record_bytes);
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT close-event");
}

// Either credential may be missing, and the helper must then fail by itself within the limit, with
// one exit line and no frame. Standard input stays open, so a prompt that waited for more would
// show up as a timeout.
TEST_F(HelperSession, MissingCredentialsFailTheConnectionWithoutAPrompt) {
    struct {
        const char* name;
        std::vector<std::string> credentials;
    } cases[] = {
        {"no password", {"/u:x"}},
        {"no user", {"/p:y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = session(pinned());
        opts.argument_lines = {"/v:127.0.0.1:" + std::to_string(server->port()), "/bpp:32"};
        opts.argument_lines.insert(opts.argument_lines.end(), c.credentials.begin(), c.credentials.end());
        helper_process h(opts);
        // Lines a prompt would take for the missing credential are there to be read.
        h.write_stdin("y\ny\n");
        const auto status = h.wait_exit(15s);
        ASSERT_TRUE(status) << h.stderr_text();
        // The process has ended, so the line is looked for with no further waiting.
        const auto exit_line = h.wait_line_starting("RAVLO-HELPER-EXIT connect-failed:0x", 0ms);
        ASSERT_TRUE(exit_line) << h.stderr_text();
        // Skips past "0x" and reads the rest as hexadecimal. An exit status has room for 8 bits,
        // so it carries just the low byte of the code: 0x0002000D would give 0x0D, or 13.
        const unsigned long code = std::stoul(exit_line->substr(exit_line->find("0x") + 2), nullptr, 16);
        // A low byte of zero would make a failed connection look like a clean exit.
        EXPECT_NE(code & 0xFF, 0u);
        EXPECT_EQ(*status, static_cast<int>(code & 0xFF));
        EXPECT_EQ(count_exit_lines(h), 1u);
        EXPECT_EQ(h.frame_count(), 0u);
        EXPECT_FALSE(h.stream_broken());
    }
}

// The pin is deliberately wrong, so the connection can succeed only if the switch takes precedence
// over it. The certificate is still reported first, and the exact list shows that the notice
// appears once.
TEST_F(HelperSession, InsecureSwitchAcceptsAnyCertificateAndSaysSoOnce) {
    auto env = pinned();
    env["RAVLO_RDP_CERT_SHA256"] = std::string(64, 'f');
    env["RAVLO_RDP_CERT_INSECURE"] = "1";
    helper_process h(session(env));
    ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
    h.write_stdin(input_record(5));
    EXPECT_EQ(h.wait_exit(10s), 0);
    auto expected = report_lines(server->fingerprint());
    expected.push_back("RAVLO-CERT-INSECURE");
    expected.push_back("RAVLO-HELPER-EXIT close-event");
    EXPECT_EQ(h.control_lines(), expected);
}

// The exit reason is the same wherever the input stops, but the additional message about a
// half-read event or payload must appear just when bytes were missing. In the clipboard case the
// record announces 5 bytes and 2 follow.
TEST_F(HelperSession, EndOfInputEndsTheSession) {
    struct {
        const char* name;
        std::string tail;  // bytes written before standard input is closed
        bool half_record_line;
        bool socket = false;  // a socket stream, shut down for writing rather than closed
    } cases[] = {
        {"between records", input_record(1, 10, 10), false},
        {"inside a record", input_record(1).substr(0, 10), true},
        {"inside a clipboard payload", input_record(7, 0, 0, 5) + "ab", true},
        {"between records, socket stream", input_record(1, 10, 10), false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = session(pinned());
        opts.stdin_socket = c.socket;
        helper_process h(opts);
        ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
        h.write_stdin(c.tail);
        // Shutting down the writing side gives the helper an end of input while the socket itself
        // stays open, which is a different condition for it to detect than a closed peer.
        if (c.socket)
            h.shutdown_stdin();
        else
            h.close_stdin();
        EXPECT_EQ(h.wait_exit(10s), 0);
        EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT stdin-eof");
        EXPECT_EQ(count_exit_lines(h), 1u);
        auto lines = h.lines();
        // The text must equal the helper's message exactly, since whole lines are compared;
        // rewording it there means changing it here.
        const bool half = std::find(lines.begin(), lines.end(), "FreeRDP helper 输入流在半个事件/负载中结束") != lines.end();
        EXPECT_EQ(half, c.half_record_line);
    }
}

// Closing the input takes the place of the empty line that ends the argument list. The arguments
// already read are used, and the session then ends for lack of input rather than with an argument
// error.
TEST_F(HelperSession, InputEndingWithoutTheEmptyLineStillConnectsThenEnds) {
    auto opts = session(pinned());
    opts.end_argument_list = false;
    helper_process h(opts);
    h.close_stdin();
    EXPECT_EQ(h.wait_exit(15s), 0);
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT stdin-eof");
}

// With a wait of one second for each record, 300 records would take about five minutes, so the
// limit of 5 seconds separates the two behaviours clearly even on a slow machine.
TEST_F(HelperSession, BurstOfRecordsIsReadWithoutWaitingForTheServer) {
    helper_process h(session(pinned()));
    ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
    // One record per loop pass: unless standard input stays signalled while records wait,
    // each of these would wait for the next server update or the one-second bound.
    std::string burst;
    // Types 1000 to 1299 mean nothing to the helper and are skipped, so the time measured is that
    // of reading alone.
    for (int i = 0; i < 300; ++i) burst += input_record(1000 + i);
    // Records are handled in order, so the exit caused by this last one shows that the 300 before
    // it were read.
    burst += input_record(5);
    const auto start = std::chrono::steady_clock::now();
    h.write_stdin(burst);
    ASSERT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT close-event");
    EXPECT_EQ(h.wait_exit(10s), 0);
}

TEST_F(HelperSession, StoppedAndContinuedWriterKeepsTheStreamWhole) {
    helper_process h(session(pinned()));
    ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
    // With the pipe full the helper sits in a write; a stop and continue there makes the kernel
    // return a partial count.
    h.hold_stdout(true);
    // Gives the helper time to fill the pipe and block in a write before the first stop signal; a
    // signal sent earlier would not interrupt a write.
    std::this_thread::sleep_for(300ms);
    // Several rounds raise the chance that a stop lands inside a blocked write. The pauses let the
    // helper actually stop, and then resume and block again.
    for (int i = 0; i < 5; ++i) {
        h.signal_helper(SIGSTOP);
        std::this_thread::sleep_for(20ms);
        h.signal_helper(SIGCONT);
        std::this_thread::sleep_for(50ms);
    }
    // Counted before reading resumes, so the 200 further frames include what was stuck in the
    // pipe. If the helper lost or repeated the rest of a partly written record, the frames after
    // it would no longer parse and the stream would be marked broken.
    const size_t before = h.frame_count();
    h.hold_stdout(false);
    EXPECT_TRUE(h.wait_frames(before + 200, 20s));
    h.write_stdin(input_record(5));
    EXPECT_EQ(h.wait_exit(10s), 0);
    EXPECT_FALSE(h.stream_broken());
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT close-event");
}

// The test process still holds the helper's input open after the parent dies, so the exit has to
// come from noticing the parent's death. The status can still be collected because the test
// process adopts the orphan.
TEST_F(HelperSession, ParentKilledWhileConnectedEndsTheHelper) {
    auto opts = session(pinned());
    opts.intermediate_parent = true;
    helper_process h(opts);
    ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
    h.kill_parent();
    EXPECT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 3s));
    EXPECT_EQ(h.wait_exit(5s), 0);
    EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT parent-gone");
    EXPECT_EQ(count_exit_lines(h), 1u);
}

// The discarded payload announces 2 << 20 bytes, which is 2 MiB, and 10000 are sent. The helper is
// thus left waiting in the middle of skipping it, a different place from the wait for a payload
// that it keeps.
TEST_F(HelperSession, ParentKilledInsideARecordOrPayloadEndsTheHelper) {
    // Standard input stays open on the test's side, so the helper sees no end of input: only
    // the parent's death can end it while it waits for the rest of the bytes.
    struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"inside a record", input_record(1).substr(0, 10)},
        {"inside a clipboard payload", input_record(7, 0, 0, 5) + "ab"},
        {"inside a payload that is being discarded", input_record(7, 0, 0, 2 << 20) + std::string(10000, 'x')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = session(pinned());
        opts.intermediate_parent = true;
        helper_process h(opts);
        ASSERT_TRUE(h.wait_frames(1, 20s)) << h.stderr_text();
        h.write_stdin(c.tail);
        h.kill_parent();
        EXPECT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 3s));
        EXPECT_EQ(h.wait_exit(3s), 0);
        EXPECT_EQ(h.control_lines().back(), "RAVLO-HELPER-EXIT parent-gone");
        EXPECT_EQ(count_exit_lines(h), 1u);
    }
}

// Startup failures and failed connections need no server of the suite's.
TEST(HelperStartup, RefusedArgumentsEndWithStatusFourAndNeverShowCredentials) {
    helper_process::options o;
    o.argument_lines = {"/v:127.0.0.1:1", "/u:someone", "/p:Sup3rSecret!", "/no-such-option-here"};
    helper_process h(o);
    EXPECT_EQ(h.wait_exit(10s), 4);
    EXPECT_TRUE(h.wait_line_starting("FreeRDP helper 参数解析失败: ", 0ms));
    EXPECT_TRUE(h.control_lines().empty());
    EXPECT_EQ(h.stderr_text().find("Sup3rSecret"), std::string::npos);
    EXPECT_EQ(h.stderr_text().find("someone"), std::string::npos);
}

// The secrets share the prefix "Secret-", so one search covers them all, while the number tells
// which case leaked. The last two cases turn up library logging through the environment, where a
// parser would be most likely to print its input.
TEST(HelperStartup, RefusedLinesNeverReachStandardError) {
    // FreeRDP's and WinPR's parsers log a refused argument or value verbatim; none of it may
    // leave the process, at any log level.
    struct {
        const char* name;
        std::string line;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"misspelled option", "/password:Secret-1", {}},
        {"another spelling", "/pass:Secret-2", {}},
        {"long option form", "--password=Secret-3", {}},
        {"value after a blank", "/p Secret-4", {}},
        {"refused value", "/bpp:Secret-5", {}},
        {"refused address", "/v:Secret-6:x", {}},
        {"all loggers at trace level", "/password:Secret-7", {{"WLOG_LEVEL", "TRACE"}}},
        {"parser logger at trace level", "/bpp:Secret-8",
         {{"WLOG_FILTER", "com.winpr.commandline:TRACE,com.freerdp.client.common.cmdline:TRACE"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_process::options o;
        o.argument_lines = {"/v:127.0.0.1:1", "/u:someone", c.line};
        o.environment = c.env;
        helper_process h(o);
        EXPECT_EQ(h.wait_exit(10s), 4);
        EXPECT_TRUE(h.wait_line_starting("FreeRDP helper 参数解析失败: ", 0ms));
        const std::string err = h.stderr_text();
        EXPECT_EQ(err.find("Secret-"), std::string::npos) << err;
        EXPECT_EQ(err.find("someone"), std::string::npos) << err;
        EXPECT_TRUE(h.control_lines().empty());
    }
}

// Nothing listens on a port that was just released, so the connection is refused at once. The exit
// line keeps the full code 0x0002000D, while the status holds its low byte, 0x0D. No certificate
// lines are expected, as no server presented one.
TEST(HelperStartup, RefusedConnectionCarriesTheWholeErrorCode) {
    helper_process::options o;
    o.argument_lines = {"/v:127.0.0.1:" + std::to_string(free_tcp_port()), "/u:x", "/p:", "/bpp:32"};
    helper_process h(o);
    EXPECT_EQ(h.wait_exit(15s), 0x0D);
    EXPECT_EQ(h.control_lines(), std::vector<std::string>{"RAVLO-HELPER-EXIT connect-failed:0x0002000D"});
    // FreeRDP's own log of the connection still reaches standard error.
    EXPECT_NE(h.stderr_text().find("ERRCONNECT_CONNECT_TRANSPORT_FAILED"), std::string::npos) << h.stderr_text();
}

// Here the helper has not got its full argument list yet, so it must watch the parent while
// reading lines as well as during a session. The first case leaves it with part of a line, the
// second with nothing pending.
TEST(HelperStartup, ParentKilledWhileTheArgumentLinesAreReadEndsTheHelper) {
    struct {
        const char* name;
        std::string tail;  // written after two whole lines
    } cases[] = {
        {"inside a line", "/p:sec"},
        {"between lines", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_process::options o;
        o.argument_lines = {"/v:127.0.0.1:1", "/u:x"};
        o.end_argument_list = false;
        o.intermediate_parent = true;
        helper_process h(o);
        h.write_stdin(c.tail);
        std::this_thread::sleep_for(300ms);  // the helper is running and reading by now
        h.kill_parent();
        EXPECT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 3s));
        EXPECT_EQ(h.wait_exit(3s), 0);
        EXPECT_EQ(h.control_lines(), std::vector<std::string>{"RAVLO-HELPER-EXIT parent-gone"});
    }
}

TEST(HelperStartup, ParentKilledWhileConnectingEndsTheHelper) {
    silent_listener server;
    ASSERT_NE(server.port, 0);
    helper_process::options o;
    o.argument_lines = {"/v:127.0.0.1:" + std::to_string(server.port), "/u:x", "/p:", "/bpp:32"};
    o.intermediate_parent = true;
    helper_process h(o);
    // This line marks the point where the arguments have been read. A parent killed earlier would
    // test the reading of arguments instead of the connecting.
    ASSERT_TRUE(h.wait_line_starting("剪贴板：", 10s));  // start-up done, connecting now
    std::this_thread::sleep_for(300ms);
    h.kill_parent();
    EXPECT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 3s));
    EXPECT_EQ(h.wait_exit(5s), 0);
    EXPECT_EQ(h.control_lines(), std::vector<std::string>{"RAVLO-HELPER-EXIT parent-gone"});
}

// The three ways of ending the input must all interrupt a connection attempt that gets no answer,
// well before any connect timeout.
TEST(HelperStartup, StandardInputEndingWhileConnectingEndsTheHelper) {
    struct {
        const char* name;
        bool socket;
        bool shut_down;  // shut down for writing instead of closed
    } cases[] = {
        {"pipe closed", false, false},
        {"socket stream closed", true, false},
        {"socket stream shut down", true, true},
    };
    // One listener serves the three cases. Connections are never accepted and stay queued, so its
    // backlog of 4 must leave room for as many cases as there are here.
    silent_listener server;
    ASSERT_NE(server.port, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_process::options o;
        o.argument_lines = {"/v:127.0.0.1:" + std::to_string(server.port), "/u:x", "/p:", "/bpp:32"};
        o.stdin_socket = c.socket;
        helper_process h(o);
        // Ending the input before this point would end the argument list instead, which is a
        // different path through the helper.
        ASSERT_TRUE(h.wait_line_starting("剪贴板：", 10s));  // start-up done, connecting now
        if (c.shut_down)
            h.shutdown_stdin();
        else
            h.close_stdin();
        EXPECT_TRUE(h.wait_line_starting("RAVLO-HELPER-EXIT", 5s));
        EXPECT_EQ(h.wait_exit(5s), 0);
        EXPECT_EQ(h.control_lines(), std::vector<std::string>{"RAVLO-HELPER-EXIT stdin-eof"});
    }
}

// No server listens on the port, so both cases must fail with a non-zero status and leave standard
// output empty. The byte count is used rather than the frame count, as a library's note would not
// be a frame.
TEST(HelperStartup, LibrariesNeitherWriteStandardOutputNorReadStandardInput) {
    // FreeRDP's parser prints a note for a bracketed address, and with /from-stdin:force and no
    // password it prompts on standard output and reads the answer from standard input.
    const std::string port = std::to_string(free_tcp_port());
    struct {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"IPv6 literal, nothing listening", {"/v:[::1]:" + port, "/u:x", "/p:", "/bpp:32"}},
        {"password to be read by the parser", {"/v:127.0.0.1:" + port, "/u:x", "/from-stdin:force", "/bpp:32"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_process::options o;
        o.argument_lines = c.lines;
        helper_process h(o);
        h.write_stdin(input_record(5));  // standard input stays open
        const auto status = h.wait_exit(15s);
        ASSERT_TRUE(status) << h.stderr_text();
        EXPECT_NE(*status, 0);
        EXPECT_EQ(h.stdout_bytes(), 0u);
    }
}

// HOME is taken out of the environment, so creating the client context fails before any
// connection. Status 3 keeps this apart from refused arguments, which give 4, and the message
// names the cause.
TEST(HelperStartup, MissingHomeEndsWithStatusThreeAndSaysWhy) {
    helper_process::options o;
    o.argument_lines = {"/v:127.0.0.1:1", "/u:x", "/p:"};
    o.unset = {"HOME"};
    helper_process h(o);
    EXPECT_EQ(h.wait_exit(10s), 3);
    EXPECT_TRUE(h.wait_line_starting("FreeRDP helper 无法创建 FreeRDP 客户端上下文（环境中没有 HOME）", 0ms))
        << h.stderr_text();
    EXPECT_TRUE(h.control_lines().empty());
}
