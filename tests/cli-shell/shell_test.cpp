// ravlo-cli shell, run on a pseudo-terminal against the fake application's WebSocket endpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakeapp.h"
#include "pty_cli.h"
#include "runcli.h"
#include "shell_frame.h"
#include "shell_peer.h"

namespace clishell {
namespace {

using namespace std::chrono_literals;

const std::string cannotReachLine = "ravlo-cli: cannot reach the Ravlo app: ";
const std::string unauthorizedLine =
    "ravlo-cli: unauthorized: the handshake token is not accepted (restart the app or re-read the handshake file)\n";

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The application's side of each shell connection runs `script`; what it sees is recorded here.
class ShellTest : public ::testing::Test {
protected:
    void serve(std::function<void(ShellPeer&)> script) {
        script_ = std::move(script);
        app.onWebSocket([this](const fakeapp::Request&, const boost::beast::http::request<boost::beast::http::string_body>& req,
                               boost::asio::ip::tcp::socket& socket) {
            ++scriptsStarted_;
            {
                ShellPeer peer(req, socket, peerReadLimit_);
                script_(peer);
            }
            ++scriptsDone_;
        });
    }

    // Waits until every connection's script has ended, so that what it recorded can be read.
    void settle() {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (scriptsDone_.load() != scriptsStarted_.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
    }

    // Starts `ravlo-cli shell <words>` on a terminal.
    PtyCli& start(std::vector<std::string> words, PtyOptions options = {}) {
        words.insert(words.begin(), "shell");
        cli_ = std::make_unique<PtyCli>(app.args(words), options);
        pty_ = cli_.get();
        return *cli_;
    }

    void record(const std::string& message) {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(message);
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }
    bool waitReceived(size_t count, std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (received().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The application accepts the upgrade and then sends nothing; it records what arrives and
    // answers the client's close frame.
    void serveStalled() {
        serve([this](ShellPeer& peer) { finish(peer); });
    }

    // Records the client's messages up to the first "input" one, then ends the session.
    void serveUntilInput() {
        serve([this](ShellPeer& peer) {
            while (auto m = peer.nextMessage()) {
                record(*m);
                if (m->find("\"input\"") != std::string::npos) break;
            }
            peer.sendText(R"({"type":"exit"})");
            finish(peer);
        });
    }

    // Records the client's messages until its close frame, notes the terminal settings at that
    // moment, answers the close, and keeps every frame that still comes after it.
    void finish(ShellPeer& peer) {
        while (auto m = peer.nextMessage()) record(*m);
        if (!peer.closeFrames().empty()) {
            atClose_ = pty_.load()->settings();
            closeSeen_ = true;
            peer.sendClose(peer.closeFrames()[0].closeCode());
            peer.shutdownSend();
        }
        after_ = peer.drain();
        closes_ = peer.closeFrames();
    }

    // Waits until the program has put the terminal into raw mode.
    bool waitRaw(PtyCli& cli) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while ((cli.settings().c_lflag & ICANON) != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // One close frame from the client, status 1000 and no reason, sent after the terminal was
    // restored; nothing after it; the terminal as it was before the run.
    void expectCleanClose(PtyCli& cli) {
        settle();
        ASSERT_TRUE(closeSeen_);
        ASSERT_EQ(closes_.size(), 1u);
        EXPECT_EQ(closes_[0].closeCode(), 1000);
        EXPECT_EQ(closes_[0].closeReason(), "");
        EXPECT_TRUE(after_.empty());
        EXPECT_TRUE(sameSettings(atClose_, cli.initialSettings()));
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }

    std::string shellTarget() {
        for (const auto& r : app.requests()) {
            if (startsWith(r.target, "/v1/sessions/")) return r.target;
        }
        return "";
    }

    fakeapp::FakeApp app;
    std::chrono::milliseconds peerReadLimit_ = 10s;  // how long the peer waits for the client's frames
    std::function<void(ShellPeer&)> script_;
    std::atomic<int> scriptsStarted_{0}, scriptsDone_{0};
    std::unique_ptr<PtyCli> cli_;
    std::atomic<PtyCli*> pty_{nullptr};
    std::mutex mu_;
    std::vector<std::string> received_;
    termios atClose_{};
    bool closeSeen_ = false;
    std::vector<Frame> after_, closes_;
};

TEST_F(ShellTest, AddressQueryAndHeadersOfTheUpgrade) {
    serve([this](ShellPeer& peer) {
        peer.sendText(R"({"type":"exit"})");
        finish(peer);
    });
    PtyCli& cli = start({"a/b c", "--cols", "0x50", "--rows", "30"});
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.errors(), "");
    EXPECT_EQ(cli.output(), "");
    ASSERT_EQ(app.requestCount(), 1u);
    fakeapp::Request r = app.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/v1/sessions/a%2Fb%20c/shell?cols=80&rows=30");
    EXPECT_EQ(r.header("Authorization"), "Bearer test-token");
    EXPECT_EQ(r.headerCount("Authorization"), 1u);
    EXPECT_EQ(r.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(r.headerCount("Sec-WebSocket-Protocol"), 0u);
    EXPECT_EQ(r.headerCount("Sec-WebSocket-Extensions"), 0u);
    expectCleanClose(cli);
}

TEST_F(ShellTest, InitialSizeFromOptionsOrTheTerminalOnStandardOutput) {
    serve([this](ShellPeer& peer) {
        peer.sendText(R"({"type":"exit","code":0})");
        finish(peer);
    });
    struct Case {
        std::vector<std::string> words;
        bool stdoutToFile;
        std::string query;
    };
    const Case cases[] = {
        {{"s1"}, false, "cols=100&rows=40"},
        {{"s1", "--cols", "120"}, false, "cols=120&rows=40"},
        {{"s1", "--cols=-5", "--rows", "30"}, false, "cols=100&rows=30"},
        {{"s1", "--", }, false, "cols=100&rows=40"},
        {{"s1"}, true, "cols=80&rows=24"},
    };
    std::string outFile = app.dataDir() + "/stdout";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        PtyOptions options;
        if (c.stdoutToFile) options.stdoutPath = outFile;
        size_t before = app.requestCount();
        PtyCli& cli = start(c.words, options);
        EXPECT_EQ(cli.wait(), 0);
        ASSERT_EQ(app.requestCount(), before + 1);
        EXPECT_EQ(app.requests().back().target, "/v1/sessions/s1/shell?" + c.query);
    }
}

TEST_F(ShellTest, TypedBytesGoOutAsInputAndOutputReachesTheTerminal) {
    std::atomic<bool> typedAgain{false};
    serve([&, this](ShellPeer& peer) {
        if (auto m = peer.nextMessage()) record(*m);
        peer.sendOutput("hello\r\n");
        // Skipped, one by one: letter case of the type, not JSON, data of the wrong type, data
        // that is not base64, an unknown type, no type.
        peer.sendText(R"({"type":"Output","data":"eA=="})");
        peer.sendText("not json");
        peer.sendText(R"({"type":"output","data":5})");
        peer.sendText(R"({"type":"output","data":"e%A="})");
        peer.sendText(R"({"type":"EXIT"})");
        peer.sendText(R"({"data":"eA=="})");
        peer.sendText(R"({"type":"output"})");
        // Binary messages are read like text ones; keys match regardless of letter case.
        peer.sendBinary(R"({"type":"output","data":")" + ravlo::encodeBase64("bin|") + "\"}");
        peer.sendText(R"({"TYPE":"output","Data":")" + ravlo::encodeBase64("world|") + "\"}");
        if (auto m = peer.nextMessage()) record(*m);
        peer.sendText(R"({"type":"exit","code":-1})");
        finish(peer);
    });
    PtyCli& cli = start({"s1"});
    ASSERT_TRUE(waitRaw(cli));

    // Raw mode exactly: these flags cleared, CS8 set, VMIN 1 and VTIME 0, all else unchanged.
    termios raw = cli.settings(), was = cli.initialSettings();
    EXPECT_EQ(raw.c_iflag, was.c_iflag & ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    EXPECT_EQ(raw.c_oflag, was.c_oflag & ~tcflag_t(OPOST));
    EXPECT_EQ(raw.c_lflag, was.c_lflag & ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    EXPECT_EQ(raw.c_cflag, (was.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    // The interrupt key is a byte for the remote shell, not a signal.
    cli.type("ab\x03");
    ASSERT_TRUE(cli.waitForOutput("world|", 5s)) << cli.output();
    cli.type("z");
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.output(), "hello\r\nbin|world|");
    EXPECT_EQ(cli.errors(), "ravlo-cli: remote exit code -1\n");
    EXPECT_EQ(received(), (std::vector<std::string>{R"({"type":"input","data":"YWID"})",
                                                    R"({"type":"input","data":"eg=="})"}));
    expectCleanClose(cli);
}

TEST_F(ShellTest, WindowChangesSendTheNewSizeOnceAndOnlyWhenItChanged) {
    serveUntilInput();
    PtyCli& cli = start({"s1", "--cols", "0x50", "--rows", "30"});
    ASSERT_TRUE(waitRaw(cli));
    cli.resize(80, 30);  // the size already sent with the address, though not the terminal's
    std::this_thread::sleep_for(150ms);
    cli.resize(120, 50);
    ASSERT_TRUE(waitReceived(1));
    cli.signalWindowChange();  // no change of size
    std::this_thread::sleep_for(150ms);
    cli.resize(130, 0);  // not positive
    std::this_thread::sleep_for(150ms);
    cli.resize(90, 33);
    ASSERT_TRUE(waitReceived(2));
    std::this_thread::sleep_for(150ms);
    cli.type("q");
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(received(), (std::vector<std::string>{R"({"type":"resize","cols":120,"rows":50})",
                                                    R"({"type":"resize","cols":90,"rows":33})",
                                                    R"({"type":"input","data":"cQ=="})"}));
    expectCleanClose(cli);
}

TEST_F(ShellTest, WindowChangeReportsTheTerminalOnStandardInput) {
    // Standard output goes to a file, so the initial size is 80 by 24; the terminal on standard
    // input is 100 by 40.
    serve([this](ShellPeer& peer) {
        if (auto m = peer.nextMessage()) record(*m);
        peer.sendText(R"({"type":"exit"})");
        finish(peer);
    });
    PtyOptions options;
    options.stdoutPath = app.dataDir() + "/stdout";
    PtyCli& cli = start({"s1"}, options);
    ASSERT_TRUE(waitRaw(cli));
    cli.signalWindowChange();
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(shellTarget(), "/v1/sessions/s1/shell?cols=80&rows=24");
    EXPECT_EQ(received(), std::vector<std::string>{R"({"type":"resize","cols":100,"rows":40})"});
}

TEST_F(ShellTest, ExitAndErrorMessagesEndTheSession) {
    std::string lastMessage;
    serve([&, this](ShellPeer& peer) {
        peer.sendText(lastMessage);
        finish(peer);
    });
    struct Case {
        std::string message;
        int status;
        std::string errors;
    };
    const Case cases[] = {
        // "exit": success whatever the code; only an integer other than 0 is shown.
        {R"({"type":"exit"})", 0, ""},
        {R"({"type":"exit","code":0})", 0, ""},
        {R"({"type":"exit","code":null})", 0, ""},
        {R"({"type":"exit","code":3.0})", 0, ""},
        {R"({"type":"exit","code":1e2})", 0, ""},
        {R"({"type":"exit","code":"3"})", 0, ""},
        {R"({"type":"exit","code":true})", 0, ""},
        {R"({"type":"exit","code":9223372036854775808})", 0, ""},
        {R"({"type":"exit","code":-1})", 0, "ravlo-cli: remote exit code -1\n"},
        {R"({"type":"exit","Code":7})", 0, "ravlo-cli: remote exit code 7\n"},
        // "error": status 502 with the code when it is a non-empty text.
        {R"({"type":"error"})", 5, "ravlo: SHELL_FAILED (HTTP 502)\n"},
        {R"({"type":"error","code":"PTY_GONE","messageKey":"shell.closed"})", 5,
         "ravlo: PTY_GONE: shell.closed (HTTP 502)\n"},
        {R"({"type":"error","code":42,"messageKey":"boom"})", 5, "ravlo: SHELL_FAILED: boom (HTTP 502)\n"},
        {R"({"type":"error","code":""})", 5, "ravlo: SHELL_FAILED (HTTP 502)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        lastMessage = c.message;
        closeSeen_ = false;
        PtyCli& cli = start({"s1"});
        EXPECT_EQ(cli.wait(), c.status);
        EXPECT_EQ(cli.errors(), c.errors);
        expectCleanClose(cli);
    }
}

TEST_F(ShellTest, ApplicationClosingTheConnection) {
    // normal and keptOpen: status 1000, the second without ever ending the connection itself, so
    // that the client ends it after its 5 s limit.
    enum class End { normal, internalError, dropped, keptOpen };
    End end = End::normal;
    peerReadLimit_ = 60s;
    serve([&, this](ShellPeer& peer) {
        if (end == End::dropped) {
            peer.drop();
            return;
        }
        peer.sendClose(end == End::internalError ? 1011 : 1000);
        if (end != End::keptOpen) peer.shutdownSend();
        after_ = peer.drain();
    });
    for (End e : {End::normal, End::internalError, End::dropped, End::keptOpen}) {
        SCOPED_TRACE(static_cast<int>(e));
        end = e;
        after_.clear();
        PtyCli& cli = start({"s1"});
        int status = cli.wait();
        EXPECT_FALSE(cli.timedOut());
        settle();
        if (e == End::normal || e == End::keptOpen) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(cli.errors(), "");
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(startsWith(cli.errors(), cannotReachLine)) << cli.errors();
        }
        EXPECT_EQ(cli.output(), "");
        if (e != End::dropped) {
            // The client answers the close frame with its status, and sends no second one.
            ASSERT_EQ(after_.size(), 1u);
            EXPECT_EQ(after_[0].opcode, 8);
            EXPECT_EQ(after_[0].closeCode(), e == End::internalError ? 1011 : 1000);
        }
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }
}

TEST_F(ShellTest, ApplicationEndingTheConnectionInsteadOfAnsweringTheCloseFrame) {
    // The client waits at most 5 s for the answer to its close frame; the end of the stream ends
    // that wait at once, for the closing handshake at the end of a session as for the one after
    // a message too large.
    bool tooLarge = false;
    std::atomic<bool> dropped{false};
    std::chrono::steady_clock::time_point droppedAt;
    serve([&](ShellPeer& peer) {
        if (tooLarge) {
            peer.sendText(std::string(40000, ' '));
        } else {
            peer.sendText(R"({"type":"exit"})");
        }
        while (peer.nextMessage()) {
        }
        if (peer.closeFrames().empty()) return;
        droppedAt = std::chrono::steady_clock::now();
        dropped = true;
        peer.drop();
    });
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "message too large" : "end of the session");
        tooLarge = large;
        dropped = false;
        PtyCli& cli = start({"s1"});
        const int status = cli.wait();
        const auto ended = std::chrono::steady_clock::now();
        settle();
        EXPECT_EQ(status, large ? 2 : 0);
        ASSERT_TRUE(dropped.load());
        EXPECT_LT(ended - droppedAt, 3s);
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }

    // An application that neither answers nor ends the connection: the client closes it itself
    // once the limit has passed.
    serve([this](ShellPeer& peer) {
        peer.sendText(R"({"type":"exit"})");
        while (peer.nextMessage()) {
        }
        after_ = peer.drain();
        closes_ = peer.closeFrames();
    });
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_FALSE(cli.timedOut());
    settle();
    ASSERT_EQ(closes_.size(), 1u);
    EXPECT_EQ(closes_[0].closeCode(), 1000);
    EXPECT_TRUE(after_.empty());
}

TEST_F(ShellTest, IncomingMessagesAreLimitedTo32768Bytes) {
    // {"type":"output","data":"..."} padded with blanks to the wanted size.
    auto padded = [](const std::string& bytes, size_t size) {
        std::string m = R"({"type":"output","data":")" + ravlo::encodeBase64(bytes) + "\"}";
        m.append(size - m.size(), ' ');
        return m;
    };
    serve([&, this](ShellPeer& peer) {
        peer.sendText(padded("fits|", 32768));
        peer.sendText(padded("too big|", 32769));
        finish(peer);
    });
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 2);
    settle();
    EXPECT_EQ(cli.output(), "fits|");
    EXPECT_TRUE(startsWith(cli.errors(), cannotReachLine)) << cli.errors();
    ASSERT_TRUE(closeSeen_);
    ASSERT_EQ(closes_.size(), 1u);
    EXPECT_EQ(closes_[0].closeCode(), 1009);
    EXPECT_EQ(closes_[0].closeReason(), "read limited at 32769 bytes");
    EXPECT_TRUE(after_.empty());
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
}

TEST_F(ShellTest, RefusedUpgrades) {
    struct Case {
        const char* name;
        fakeapp::Reply reply;
        int status;
        std::string line;  // the whole line, or its start for "cannot reach"
    };
    fakeapp::Reply html;
    html.status = 500;
    html.contentType = "text/html";
    html.body = "<html><body>Internal Server Error</body></html>";
    fakeapp::Reply bare101;  // switching protocols without the upgrade headers
    bare101.status = 101;
    bare101.contentType = "";
    // Bodies whose first half arrives and whose rest never does.
    auto stalled = [](fakeapp::Reply r) {
        r.close = fakeapp::Reply::Close::stallMidBody;
        return r;
    };
    const std::string busy = R"({"error":{"code":"BUSY","message":"shell already attached"}})";
    fakeapp::Reply htmlForever = html;
    htmlForever.body = "<html><body>" + std::string(4000, 'x') + "</body></html>";
    const Case cases[] = {
        {"401", fakeapp::Reply::error(401, "UNAUTHORIZED", "bad token"), 4, unauthorizedLine},
        {"404 code only", fakeapp::Reply::json(404, R"({"error":{"code":"NOT_FOUND"}})"), 5,
         "ravlo: NOT_FOUND (HTTP 404)\n"},
        {"409 code and message", fakeapp::Reply::error(409, "BUSY", "shell already attached"), 5,
         "ravlo: BUSY: shell already attached (HTTP 409)\n"},
        {"500 html", html, 2, cannotReachLine},
        {"101 failing the handshake checks", bare101, 2, cannotReachLine},
        {"envelope past 1024 bytes", fakeapp::Reply::error(400, "TOO_LONG", std::string(1100, 'x')), 2, cannotReachLine},
        // Only the first 1024 bytes of the body are waited for, and for 3 seconds at most; what
        // came by then is classified.
        {"endless body, envelope within 1024 bytes", stalled(fakeapp::Reply::json(409, busy + std::string(4000, ' '))), 5,
         "ravlo: BUSY: shell already attached (HTTP 409)\n"},
        {"body stalling after the envelope", stalled(fakeapp::Reply::json(500, busy + std::string(600, ' '))), 5,
         "ravlo: BUSY: shell already attached (HTTP 500)\n"},
        {"body stalling inside the envelope", stalled(fakeapp::Reply::error(500, "E", std::string(900, 'x'))), 2,
         cannotReachLine},
        {"endless html", stalled(htmlForever), 2, cannotReachLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.on("GET", "/v1/sessions/*", c.reply);
        PtyOptions options;
        options.limit = 10s;
        PtyCli& cli = start({"s1"}, options);
        EXPECT_EQ(cli.wait(), c.status);
        EXPECT_FALSE(cli.timedOut());
        if (c.status == 2) {
            EXPECT_TRUE(startsWith(cli.errors(), c.line)) << cli.errors();
        } else {
            EXPECT_EQ(cli.errors(), c.line);
        }
        EXPECT_EQ(cli.output(), "");
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }
}

// A refusal is known from its header, and of its body at most the first 1024 bytes are read,
// whatever size it declares; the answer reads the same in whatever pieces it arrives.
TEST_F(ShellTest, RefusalsReadTheSameInAnyPieces) {
    const std::string busy = R"({"error":{"code":"BUSY","message":"shell already attached"}})";
    const std::string busyLine = "ravlo: BUSY: shell already attached (HTTP ";
    const std::string hugeLength = "Content-Length: 1333333333333\r\n";
    const auto refused = [](int status) {
        return cannotReachLine + "failed to WebSocket dial: expected handshake response status code 101 but got " +
               std::to_string(status) + "\n";
    };
    const auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    struct Case {
        const char* name;
        std::string header, body;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"401 declaring a huge body", "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n" + hugeLength + "\r\n",
         busy, 4, unauthorizedLine},
        {"403 declaring a huge body, sending none", "HTTP/1.1 403 Forbidden\r\n" + hugeLength + "\r\n", "", 2,
         refused(403)},
        {"403 declaring a huge body, sending an envelope", "HTTP/1.1 403 Forbidden\r\n" + hugeLength + "\r\n", busy, 5,
         busyLine + "403)\n"},
        {"empty chunked body", "HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", 2,
         refused(409)},
        {"envelope in two chunks", "HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk(busy.substr(0, 20)) + chunk(busy.substr(20)) + "0\r\n\r\n", 5, busyLine + "409)\n"},
    };
    for (const Case& c : cases) {
        const std::string answer = c.header + c.body;
        // Cuts inside the header, around its end, at the start of the body and in its last bytes;
        // then the answer in one piece and byte by byte.
        std::vector<size_t> cuts{c.header.find("\r\n") + 1, c.header.size() / 2};
        for (size_t at = c.header.size() - 3; at < answer.size() && at < c.header.size() + 7; ++at) cuts.push_back(at);
        for (size_t at = answer.size() > 6 ? answer.size() - 6 : 1; at < answer.size(); ++at) cuts.push_back(at);
        std::vector<std::vector<std::string>> splits{{answer}};
        for (size_t at : cuts) splits.push_back({answer.substr(0, at), answer.substr(at)});
        splits.emplace_back();
        for (char ch : answer) splits.back().push_back(std::string(1, ch));

        for (const auto& pieces : splits) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pieces.size()) + " pieces, the first of " +
                         std::to_string(pieces[0].size()) + " bytes");
            fakeapp::Reply reply;
            reply.segments = pieces;
            app.on("GET", "/v1/sessions/*", reply);
            PtyOptions options;
            options.limit = 10s;
            PtyCli& cli = start({"s1"}, options);
            EXPECT_EQ(cli.wait(), c.status);
            EXPECT_FALSE(cli.timedOut());
            EXPECT_EQ(cli.errors(), c.line);
            EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
        }
    }
}

TEST_F(ShellTest, TokenThatWouldAddAHeaderLineIsNotSent) {
    serve([this](ShellPeer& peer) {
        peer.sendText(R"({"type":"exit"})");
        finish(peer);
    });
    app.writeHandshake(R"({"version":1,"port":)" + std::to_string(app.port()) +
                       R"(,"token":"test-token\r\nX-Injected: 1","pid":1})");
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 2);
    EXPECT_TRUE(startsWith(cli.errors(), cannotReachLine)) << cli.errors();
    EXPECT_EQ(app.requestCount(), 0u);
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
}

TEST_F(ShellTest, BrokenStandardOutputIsIgnoredUntilTheSessionEnds) {
    serve([this](ShellPeer& peer) {
        peer.sendOutput("lost|");
        peer.sendOutput("lost again|");
        peer.sendText(R"({"type":"exit","code":3})");
        finish(peer);
    });
    PtyOptions options;
    options.stdoutBrokenPipe = true;
    PtyCli& cli = start({"s1"}, options);
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.errors(), "ravlo-cli: remote exit code 3\n");
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    expectCleanClose(cli);
}

TEST_F(ShellTest, BytesThatAreNotUTF8ReadAsReplacementCharacters) {
    serve([this](ShellPeer& peer) {
        peer.sendBinary(R"({"type":"output","data":")" + ravlo::encodeBase64("seen|") + "\",\"note\":\"\xff\"}");
        peer.sendBinary("{\"type\":\"error\",\"code\":\"E\xe9\",\"messageKey\":\"caf\xe9\"}");
        peer.sendText(R"({"type":"exit"})");
        finish(peer);
    });
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 5);
    EXPECT_EQ(cli.output(), "seen|");
    EXPECT_EQ(cli.errors(), "ravlo: E\uFFFD: caf\uFFFD (HTTP 502)\n");
    expectCleanClose(cli);
}

TEST_F(ShellTest, TextMessageThatIsNotUTF8FailsTheConnection) {
    // A text message must be UTF-8: the WebSocket layer fails the connection (status 1007).
    serve([this](ShellPeer& peer) {
        peer.sendText("{\"type\":\"output\",\"data\":\"YQ==\",\"note\":\"\xff\"}");
        finish(peer);
    });
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 2);
    settle();
    EXPECT_EQ(cli.output(), "");
    EXPECT_TRUE(startsWith(cli.errors(), cannotReachLine)) << cli.errors();
    ASSERT_EQ(closes_.size(), 1u);
    EXPECT_EQ(closes_[0].closeCode(), 1007);
    EXPECT_TRUE(after_.empty());
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
}

TEST_F(ShellTest, ApplicationNotRunning) {
    app.writeHandshake(R"({"version":1,"port":)" + std::to_string(fakeapp::unusedPort()) +
                       R"(,"token":"test-token","pid":1})");
    PtyCli& cli = start({"s1"});
    EXPECT_EQ(cli.wait(), 2);
    EXPECT_TRUE(startsWith(cli.errors(), cannotReachLine)) << cli.errors();
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
}

TEST_F(ShellTest, WrongWordsAndNoTerminalOnStandardInput) {
    // Standard input is a pipe here; option errors come before the terminal check.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "ravlo: shell: expects <sessionID> [--cols N] [--rows N]\n"},
        {{"abc", "extra"}, "ravlo: shell: unexpected arguments\n"},
        {{"abc", "--", "extra"}, "ravlo: shell: unexpected arguments\n"},
        {{"--cols", "100", "abc"}, "ravlo: shell: unexpected arguments\n"},
        {{"abc", "-h"}, "ravlo: shell: flag: help requested\n"},
        {{"abc", "--cols", "x"}, "ravlo: shell: invalid value \"x\" for flag -cols: parse error\n"},
        {{"abc", "--rows"}, "ravlo: shell: flag needs an argument: -rows\n"},
        {{"abc", "--width", "5"}, "ravlo: shell: flag provided but not defined: -width\n"},
        {{"abc", "--json"}, "ravlo: shell: flag provided but not defined: -json\n"},
        {{"abc"}, "ravlo: shell: requires an interactive terminal on stdin\n"},
        {{"--json", "-h"}, "ravlo: shell: requires an interactive terminal on stdin\n"},
    };
    for (const auto& [words, line] : cases) {
        std::vector<std::string> args{"shell"};
        args.insert(args.end(), words.begin(), words.end());
        SCOPED_TRACE(testing::PrintToString(args));
        fakeapp::RunResult r = fakeapp::runCli(app.args(args));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(startsWith(r.err, line)) << r.err;
        EXPECT_NE(r.err.find("用法:"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(app.requestCount(), 0u);
}

// While the terminal is raw, the interrupt key is only a byte for the remote shell, so a stalled
// session is ended from outside: the terminal settings come back first, and the process still
// ends by the signal, as a script sees it.
TEST_F(ShellTest, SignalsFromOutsideGiveTheTerminalBackAndStillEndTheProcess) {
    serveStalled();
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(::strsignal(sig));
        PtyOptions options;
        options.limits = {{RLIMIT_CORE, 0}};
        PtyCli& cli = start({"s1"}, options);
        ASSERT_TRUE(waitRaw(cli));
        ASSERT_EQ(::kill(cli.pid(), sig), 0);
        EXPECT_EQ(cli.wait(), -1);
        EXPECT_FALSE(cli.timedOut());
        EXPECT_EQ(cli.signal(), sig);
        EXPECT_EQ(cli.errors(), "");
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }
}

// A signal ignored when the program starts (SIGHUP under nohup) stays ignored.
TEST_F(ShellTest, SignalIgnoredOnEntryStaysIgnored) {
    serveStalled();
    PtyOptions options;
    options.ignored = {SIGHUP};
    PtyCli& cli = start({"s1"}, options);
    ASSERT_TRUE(waitRaw(cli));
    ASSERT_EQ(::kill(cli.pid(), SIGHUP), 0);
    cli.type("x");
    ASSERT_TRUE(waitReceived(1));
    EXPECT_EQ(cli.settings().c_lflag & ICANON, 0u);
    ASSERT_EQ(::kill(cli.pid(), SIGTERM), 0);
    EXPECT_EQ(cli.wait(), -1);
    EXPECT_EQ(cli.signal(), SIGTERM);
    EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
}

// A stop from outside (the suspend key itself goes to the remote shell) gives the terminal back
// while the program is stopped; on continuing it is raw again and the session goes on.
TEST_F(ShellTest, StopFromOutsideGivesTheTerminalBackUntilContinued) {
    serveUntilInput();
    PtyOptions options;
    options.jobControl = true;
    PtyCli& cli = start({"s1"}, options);
    ASSERT_TRUE(waitRaw(cli));
    const termios raw = cli.settings();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(::kill(cli.pid(), SIGTSTP), 0);
        ASSERT_TRUE(cli.waitStopped(5s));
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
        ASSERT_EQ(::kill(cli.pid(), SIGCONT), 0);
        ASSERT_TRUE(waitRaw(cli));
        EXPECT_TRUE(sameSettings(cli.settings(), raw));
    }
    cli.type("q");
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(received(), std::vector<std::string>{R"({"type":"input","data":"cQ=="})"});
    expectCleanClose(cli);
}

// A path to the built program that another user can run: the build tree's own when every
// directory on the way lets others through, else a copy in a directory of its own.
std::string programForEveryone(const std::string& built, const std::string& spare) {
    bool open = true;
    for (std::filesystem::path p = std::filesystem::path(built).parent_path(); p != p.parent_path(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) open = false;
    }
    if (open) return built;
    std::filesystem::create_directories(spare);
    ::chmod(spare.c_str(), 0755);
    const std::string copy = spare + "/ravlo-cli";
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

// No thread or no file descriptor to be had: the run ends at once with a line and status 5,
// the terminal as it was. The process limit holds only for a user other than root.
TEST_F(ShellTest, NoThreadOrDescriptorToBeHad) {
    serveStalled();
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* name;
        int resource;
        rlim_t value;
    };
    // Which descriptor runs out first depends on the build; the dial's socket fails as "cannot
    // reach" (status 2), any other one with status 5.
    const Case cases[] = {
        {"2 processes", RLIMIT_NPROC, 2},
        {"3 processes", RLIMIT_NPROC, 3},
        {"8 descriptors", RLIMIT_NOFILE, 8},
        {"10 descriptors", RLIMIT_NOFILE, 10},
    };
    const bool canDrop = ::geteuid() == 0;
    if (canDrop) {
        // The other user reads the handshake file and runs the program.
        ::chmod(app.dataDir().c_str(), 0755);
        ::chmod(app.handshakePath().c_str(), 0644);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions options;
        options.limit = 20s;
        options.limits = {{c.resource, c.value}};
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' own memory checks open a pipe; without descriptors they report faults
        // that are not there.
        if (c.resource == RLIMIT_NOFILE) continue;
#endif
        if (c.resource == RLIMIT_NPROC) {
            if (!canDrop) continue;
            options.user = nobody;
            options.env = {{"HOME", app.dataDir()}, {"XDG_CONFIG_HOME", app.dataDir()}};
            options.program = programForEveryone(fakeapp::cliPath(), app.dataDir() + "/bin");
        }
        PtyCli& cli = start({"s1"}, options);
        const int status = cli.wait();
        EXPECT_FALSE(cli.timedOut());
        const std::string errors = cli.errors();
        if (c.resource == RLIMIT_NPROC) {
            EXPECT_EQ(status, 5) << "signal " << cli.signal();
            EXPECT_EQ(errors, "ravlo: resource temporarily unavailable\n");
        } else {
            EXPECT_TRUE(status == 2 || status == 5) << status << ", signal " << cli.signal();
            EXPECT_TRUE(startsWith(errors, status == 2 ? cannotReachLine : "ravlo: ")) << errors;
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
        }
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }
    if (!canDrop) GTEST_SKIP() << "the process limit cases need root to run the program as another user";
}

// Out of memory on a thread of the session ends the run as on the main thread, with the
// terminal given back first.
TEST_F(ShellTest, OutOfMemoryOnASessionThreadGivesTheTerminalBack) {
    serveStalled();
    const std::pair<int, const char*> threads[] = {{1, "connection I/O"}, {2, "input pump"}, {3, "resize watcher"}};
    for (const auto& [place, name] : threads) {
        SCOPED_TRACE(name);
        PtyOptions options;
        options.env = {{"RAVLO_TEST_FAILING_THREAD", std::to_string(place)}};
        options.program = RAVLO_FAILING_THREAD_CLI;
        PtyCli& cli = start({"s1"}, options);
        if (place == 3) {
            // The watcher allocates only to send a new size.
            ASSERT_TRUE(waitRaw(cli));
            cli.resize(120, 50);
        }
        EXPECT_EQ(cli.wait(), 5) << "signal " << cli.signal();
        EXPECT_EQ(cli.errors(), "ravlo: out of memory\n");
        EXPECT_TRUE(sameSettings(cli.settings(), cli.initialSettings()));
    }
}

}  // namespace
}  // namespace clishell
