#include "shell.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd_text.h"
#include "commands.h"
#include "flags.h"
#include "shell_frame.h"
#include "shell_terminal.h"
#include "shell_unix.h"

namespace ravlo {
namespace {

constexpr std::chrono::seconds writeLimit{30};
constexpr size_t inputChunk = 32768;

// Runs a clean-up step when the scope ends, on every way out.
template <class F>
class atExit {
public:
    explicit atExit(F fn) : fn_(std::move(fn)) {}
    ~atExit() { fn_(); }
    atExit(const atExit&) = delete;
    atExit& operator=(const atExit&) = delete;
private:
    F fn_;
};

// What the pump, the watcher and the reader share. The pump may outlive the session (it waits
// in a read of standard input), so it holds this by a shared pointer.
struct sessionShared {
    std::shared_ptr<shellConn> conn;
    std::shared_ptr<shellContext> ctx;
    std::mutex writeMu;

    // Sends one shellInputFrame; the write lock lets one write through at a time.
    errs::error send(const std::string& type, const std::string& data, int64_t cols, int64_t rows) {
        std::string message = encodeShellInputFrame({type, data, cols, rows});
        std::lock_guard<std::mutex> lock(writeMu);
        return conn->write(message, writeLimit, *ctx);
    }
};

// Each read of standard input goes out at once as one "input" message.
void pumpInput(const std::shared_ptr<sessionShared>& shared, int fd) {
    std::vector<char> buffer(inputChunk);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // end of input or an error: the session goes on without input
        if (shared->send("input", encodeBase64(std::string_view(buffer.data(), static_cast<size_t>(n))), 0, 0)) {
            shared->ctx->cancel();
            return;
        }
    }
}

// On each window change, sends the size of the terminal on `fd` when it is positive and differs
// from the last size sent.
void watchResize(sessionShared& shared, shellResizeQueue& queue, int fd, windowSize last) {
    for (;;) {
        pollfd waits[2] = {{queue.readyFd(), POLLIN, 0}, {shared.ctx->doneFd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if (waits[0].revents == 0 || !queue.take()) continue;
        windowSize now;
        if (!readWindowSize(fd, now) || now.cols <= 0 || now.rows <= 0) continue;
        if (now.cols == last.cols && now.rows == last.rows) continue;
        last = now;
        if (shared.send("resize", "", now.cols, now.rows)) {
            shared.ctx->cancel();
            return;
        }
    }
}

// The reader. Messages are read and decoded on the connection's I/O thread and handed to the
// main thread in order, which writes the output and ends the session. At most two decoded
// messages wait for the main thread; while two wait, reading pauses.
class sessionReader {
public:
    explicit sessionReader(sessionShared& shared) : shared_(shared) {}

    errs::error run(client& c) {
        shared_.conn->readMessages(
            shared_.ctx, [this](std::string_view message) { return take(message); },
            [this](shellReadResult r) {
                if (!r.err) return;  // ended after an "exit" or "error", already queued
                event e;
                e.kind = event::failed;
                e.failure = std::move(r);
                e.cancelled = shared_.ctx->cancelled();
                push(std::move(e));
            });
        for (;;) {
            event e;
            bool resume = false;
            {
                std::unique_lock<std::mutex> lock(mu_);
                ready_.wait(lock, [this] { return !events_.empty(); });
                e = std::move(events_.front());
                events_.pop_front();
                resume = paused_;
                paused_ = false;
            }
            if (resume) shared_.conn->resumeReading();
            switch (e.kind) {
                case event::output:
                    (void)c.stdOut->write(e.bytes);
                    break;
                case event::exited:
                    if (e.code != 0) c.notice("ravlo-cli: remote exit code " + std::to_string(e.code) + "\n");
                    return nullptr;
                case event::failedRemotely:
                    return newAPIError(502, e.bytes, e.messageKey);
                case event::failed:
                    if (e.failure.closeCode == 1000) return nullptr;
                    if (e.cancelled) return nullptr;
                    return cannotReach(e.failure.err);
            }
        }
    }

private:
    struct event {
        enum { output, exited, failedRemotely, failed } kind = output;
        std::string bytes;  // output bytes, or the error code
        int64_t code = 0;
        std::string messageKey;
        shellReadResult failure;
        bool cancelled = false;
    };

    // On the I/O thread: decodes one message; unknown or undecodable ones are skipped.
    shellReadAction take(std::string_view message) {
        std::optional<shellServerFrame> frame = decodeShellServerFrame(message);
        if (!frame) return shellReadAction::next;
        event e;
        if (frame->Type == "output") {
            if (frame->Data.empty()) return shellReadAction::next;
            std::optional<std::string> bytes = decodeBase64(frame->Data);
            if (!bytes || bytes->empty()) return shellReadAction::next;
            e.bytes = std::move(*bytes);
            return push(std::move(e)) ? shellReadAction::next : shellReadAction::pause;
        }
        if (frame->Type == "exit") {
            e.kind = event::exited;
            e.code = frame->codeIsInteger ? frame->codeInteger : 0;
        } else if (frame->Type == "error") {
            e.kind = event::failedRemotely;
            e.bytes = frame->codeIsString && !frame->codeString.empty() ? frame->codeString : "SHELL_FAILED";
            e.messageKey = frame->MessageKey;
        } else {
            return shellReadAction::next;
        }
        push(std::move(e));
        return shellReadAction::stop;
    }

    // Queues an event; false when reading is to pause until the main thread takes one.
    bool push(event e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(std::move(e));
        ready_.notify_one();
        if (events_.size() < 2) return true;
        paused_ = true;
        return false;
    }

    sessionShared& shared_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<event> events_;
    bool paused_ = false;
};

}  // namespace

std::pair<int64_t, int64_t> resolveShellSize(int64_t cols, int64_t rows) {
    if (cols > 0 && rows > 0) return {cols, rows};
    windowSize measured;
    if (!readWindowSize(STDOUT_FILENO, measured) || measured.cols <= 0 || measured.rows <= 0) measured = {80, 24};
    return {cols > 0 ? cols : measured.cols, rows > 0 ? rows : measured.rows};
}

std::string shellAddress(const std::string& baseURL, const std::string& sessionID, int64_t cols, int64_t rows) {
    std::string base = baseURL;
    if (auto at = base.find("http://"); at != std::string::npos) base.replace(at, 7, "ws://");
    return base + "/v1/sessions/" + escapePathSegment(sessionID) + "/shell?cols=" + std::to_string(cols) +
           "&rows=" + std::to_string(rows);
}

std::pair<std::shared_ptr<shellConn>, errs::error> dialShell(client& c, shellContext&, const std::string& sessionID,
                                                             int64_t cols, int64_t rows) {
    std::string address = shellAddress(c.baseURL, sessionID, cols, rows);
    // ws://host:port/target
    std::string rest = address.substr(address.find("://") + 3);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = authority.rfind(':');
    std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

    const std::optional<std::string> bearer = c.authorization();
    if (!bearer) {
        return {nullptr, cannotReach("failed to WebSocket dial: invalid header field value for \"Authorization\"")};
    }
    shellDialResult dialed = shellConn::dial(host, port, target, *bearer);
    if (dialed.conn) return {dialed.conn, nullptr};
    if (dialed.answered) {
        if (dialed.status == 401) return {nullptr, errUnauthorized};
        if (errs::error api = decodeAPIError(dialed.status, dialed.body)) return {nullptr, api};
    }
    return {nullptr, cannotReach(dialed.err)};
}

errs::error runShellSession(client& c, const std::shared_ptr<shellContext>& ctx,
                            const std::shared_ptr<shellConn>& conn, shellResizeQueue& queue, int stdinFd,
                            int64_t cols, int64_t rows) {
    windowSize last{cols, rows};
    auto shared = std::make_shared<sessionShared>();
    shared->conn = conn;
    shared->ctx = shellContext::make(ctx);
    // The pump is left behind when the session ends: it may wait in a read until the process ends.
    std::thread([shared, stdinFd] { pumpInput(shared, stdinFd); }).detach();

    std::thread watcher;
    atExit unwind([&] {
        stopShellResize(queue);
        shared->ctx->cancel();
        if (watcher.joinable()) watcher.join();
    });
    watcher = std::thread([&shared, &queue, stdinFd, last] { watchResize(*shared, queue, stdinFd, last); });
    sessionReader reader(*shared);
    return reader.run(c);
}

errs::error cmdShell(client& c, const std::vector<std::string>& args) {
    if (args.empty()) return newUsageError("shell: expects <sessionID> [--cols N] [--rows N]");
    const std::string& sessionID = args[0];
    int64_t cols = 0, rows = 0;
    flagSet flags("shell");
    flags.integer("cols", &cols);
    flags.integer("rows", &rows);
    if (errs::error e = flags.parse(std::vector<std::string>(args.begin() + 1, args.end()))) {
        return newUsageError("shell: " + errs::text(e));
    }
    if (!flags.rest().empty()) return newUsageError("shell: unexpected arguments");
    termios saved{};
    if (!terminalSettings(STDIN_FILENO, saved)) return newUsageError("shell: requires an interactive terminal on stdin");
    std::tie(cols, rows) = resolveShellSize(cols, rows);

    auto commandCtx = shellContext::make();
    atExit cancelCommand([&] { commandCtx->cancel(); });
    auto [conn, err] = dialShell(c, *commandCtx, sessionID, cols, rows);
    if (err) return err;
    // A standard output that breaks during the session is ignored; every way out still restores
    // the terminal and closes the connection. The one-shot commands keep SIGPIPE's default.
    brokenPipeIgnored brokenOutput;
    atExit closeConn([&] { conn->close(); });
    // Window changes are watched from before raw mode on, so that one arriving while the session
    // starts is not lost; the watcher takes it up once it runs.
    shellResizeQueue resizes;
    notifyShellResize(resizes);
    atExit unsubscribe([&] { stopShellResize(resizes); });
    // Gives the terminal back on every way out from here on, signals from outside included.
    rawTerminal terminal(STDIN_FILENO, saved);
    if (errs::error e = terminal.enter()) return errs::Context("switch terminal to raw mode", e);
    return runShellSession(c, commandCtx, conn, resizes, STDIN_FILENO, cols, rows);
}

}  // namespace ravlo
