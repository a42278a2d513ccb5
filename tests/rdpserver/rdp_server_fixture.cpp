/*
 * Runs the server program as a child process and splits its standard output into two queues:
 * replies, which Command takes, and events, which WaitEvent takes. Lines are pulled in only while
 * the constructor, Command, WaitEvent or PendingEvents is waiting, so each of them also files the
 * kind of line it is not looking for. AllEvents therefore shows just what those calls have read so
 * far.
 */
#include "rdp_server_fixture.h"

#include <stdexcept>

namespace ravlo::testing {

namespace {
using Clock = std::chrono::steady_clock;

// The blank in "error " matters: a line such as "errors 3" would be filed as an event, not as a
// reply.
bool IsReply(const std::string& line) {
    return line == "ok" || line == "error" || line.rfind("error ", 0) == 0;
}

// Never negative: a deadline that has passed gives 0. The cast truncates, so 0.9 ms left also
// counts as 0.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::vector<std::string> ServerArgv(const RdpServerOptions& o, const TemporaryCertificate& cert) {
    // Port 0 lets the system pick a free port; the constructor learns the number from the "ready"
    // line.
    std::vector<std::string> argv{RAVLO_TEST_RDP_SERVER_PATH, "--cert", cert.cert_path(), "--key", cert.key_path(),
                                  "--port", "0", "--size", std::to_string(o.width) + "x" + std::to_string(o.height),
                                  "--color",
                                  std::to_string(o.colour[0]) + "," + std::to_string(o.colour[1]) + "," +
                                      std::to_string(o.colour[2])};
    if (!o.frames) argv.push_back("--no-frames");
    if (!o.disp_caps) argv.push_back("--no-disp-caps");
    if (!o.disp_apply) argv.push_back("--no-disp-apply");
    if (!o.cliprdr) argv.push_back("--no-cliprdr");
    if (!o.disp) argv.push_back("--no-disp");
    if (o.slow_path_input) argv.push_back("--slow-path-input");
    argv.insert(argv.end(), o.extra_args.begin(), o.extra_args.end());
    return argv;
}
}  // namespace

RdpServerFixture::RdpServerFixture(RdpServerOptions options) {
    ChildOptions child;
    child.argv = ServerArgv(options, certificate_);
    child.set_env = {{"WLOG_LEVEL", "WARN"}};
    process_ = std::make_unique<ChildProcess>(std::move(child));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ReadOne(deadline)) {
        if (untaken_.empty()) continue;
        const std::string line = untaken_.back();
        // Only the newest event is checked. "ready 40123" gives port 40123 from position 6 on; the
        // line leaves untaken_ but stays in history_, so AllEvents begins with it.
        if (line.rfind("ready ", 0) == 0) {
            untaken_.pop_back();
            port_ = static_cast<std::uint16_t>(std::stoul(line.substr(6)));
            return;
        }
    }
    const std::string why = Diagnostics();
    // A throw from the constructor skips ~RdpServerFixture, so cleaning up the child falls to the
    // destructor of process_.
    throw std::runtime_error("the test RDP server did not become ready: " + why);
}

RdpServerFixture::~RdpServerFixture() {
    if (process_) Stop(std::chrono::seconds(3));
}

ExitStatus RdpServerFixture::Stop(std::chrono::milliseconds timeout) {
    // Either "quit" or the end of input stops the server's loop. Stop can run twice, once from a
    // test and again from the destructor, so these calls have to cope with a child that has
    // already ended.
    process_->WriteLine("quit");
    process_->CloseStdin();
    if (std::optional<ExitStatus> status = process_->Wait(timeout)) return *status;
    return process_->Kill();
}

bool RdpServerFixture::ReadOne(Clock::time_point deadline) {
    std::optional<std::string> line = process_->ReadLine(Stream::kStdout, Remaining(deadline));
    if (!line) return false;
    if (IsReply(*line)) {
        replies_.push_back(std::move(*line));
    } else {
        // history_ gets the copy and untaken_ the moved original, so this order must stay.
        history_.push_back(*line);
        untaken_.push_back(std::move(*line));
    }
    return true;
}

void RdpServerFixture::Drain() {
    // A deadline of now leaves no waiting time, so this takes what has arrived and stops.
    while (ReadOne(Clock::now())) {
    }
}

// Replies carry no command name and are paired by order alone, so each command has to be sent and
// answered before the next.
std::string RdpServerFixture::Command(std::string_view line, std::chrono::milliseconds timeout) {
    if (!process_->WriteLine(line)) throw std::runtime_error("the test RDP server is gone (command: " + std::string(line) + ")");
    const auto deadline = Clock::now() + timeout;
    while (replies_.empty()) {
        if (!ReadOne(deadline)) {
            std::string why = Diagnostics();
            // Keeps the last 4000 characters, where the newest output is.
            if (why.size() > 4000) why.erase(0, why.size() - 4000);
            throw std::runtime_error("no reply to command: " + std::string(line) + "\nserver diagnostics:\n" + why);
        }
    }
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}

bool RdpServerFixture::Ok(std::string_view line, std::chrono::milliseconds timeout) {
    return Command(line, timeout) == "ok";
}

std::optional<std::string> RdpServerFixture::WaitEvent(std::string_view prefix, std::chrono::milliseconds timeout) {
    // This is a plain prefix test, not a word match: "cliprdr data" also takes "cliprdr
    // datarequest 13".
    const std::string wanted(prefix);
    return WaitEvent([&wanted](const std::string& line) { return line.rfind(wanted, 0) == 0; }, timeout);
}

std::optional<std::string> RdpServerFixture::WaitEvent(const std::function<bool(const std::string&)>& match,
                                                       std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Counts the events already tested in this call, so each is matched once. Those passed over
    // stay queued for other waits, and queued events are searched before the deadline counts.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < untaken_.size(); ++checked) {
            if (match(untaken_[checked])) {
                std::string line = std::move(untaken_[checked]);
                untaken_.erase(untaken_.begin() + static_cast<std::ptrdiff_t>(checked));
                return line;
            }
        }
        if (!ReadOne(deadline)) return std::nullopt;
    }
}

std::vector<std::string> RdpServerFixture::PendingEvents(std::string_view prefix) {
    Drain();
    std::vector<std::string> found;
    for (const std::string& line : untaken_)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

std::string RdpServerFixture::Diagnostics() {
    // Text is added to what earlier calls collected, so repeated calls return the whole output
    // again.
    diagnostics_ += process_->TakeOutput(Stream::kStderr);
    return diagnostics_;
}

}  // namespace ravlo::testing
