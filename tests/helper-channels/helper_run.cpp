/*
 * Starts the helper as a child process, feeds it argument lines and then binary records on
 * standard input, and follows both of its output streams. Standard error is pulled on demand by
 * the calling thread into a line history with a cursor for the waiting calls; neither has a lock,
 * so those calls belong on one thread. Standard output is pushed from the child's reader thread
 * into a frame parser, whose state is shared under a mutex. The destructor doubles as a check that
 * a helper still running ends cleanly.
 */
#include "helper_run.h"

#include "helper_records.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ravlo::testing {

namespace {

constexpr std::size_t kFrameHeader = helper_records::kFrameHeaderSize;

// Each optional variable is either set or explicitly removed, so a value in the test's own
// environment cannot leak into the run.
ChildOptions helper_options(const RdpServerFixture& server, const HelperEnv& env,
                            std::function<void(std::string_view)> sink) {
    ChildOptions options;
    options.argv = {RAVLO_HELPER_PATH};
    options.set_env = {{"RAVLO_RDP_CERT_SHA256", server.fingerprint_sha256()}, {"WLOG_LEVEL", "WARN"}};
    options.unset_env = {"RAVLO_RDP_CERT_INSECURE"};
    if (env.clipboard_mode)
        options.set_env.emplace_back("RAVLO_RDP_CLIPBOARD_MODE", *env.clipboard_mode);
    else
        options.unset_env.push_back("RAVLO_RDP_CLIPBOARD_MODE");
    if (env.dynamic_resolution)
        options.set_env.emplace_back("RAVLO_RDP_DYNAMIC_RESOLUTION", *env.dynamic_resolution);
    else
        options.unset_env.push_back("RAVLO_RDP_DYNAMIC_RESOLUTION");
    options.stdout_sink = std::move(sink);
    return options;
}

}  // namespace

HelperRun::HelperRun(const RdpServerFixture& server, const HelperEnv& env)
    : process_(helper_options(server, env, [this](std::string_view chunk) { OnStdout(chunk); })) {
    std::string lines = "/v:" + server.address() + "\n/u:x\n/p:\n/bpp:32\n";
    for (const std::string& arg : env.extra_args) lines += arg + "\n";
    // The blank line ends the argument lines; what is written next is read as records.
    lines += "\n";
    if (!process_.Write(lines)) throw std::runtime_error("the helper did not take its argument lines");
}

HelperRun::~HelperRun() {
    if (!process_.Running()) return;
    // A close record ends a session cleanly; anything else (a sanitizer report, a crash, a hang)
    // fails the test that ran it.
    Close();
    // WaitExit also collects the remaining standard error, which the exit-line check below relies
    // on.
    const std::optional<ExitStatus> status = WaitExit(std::chrono::seconds(5));
    if (!status) {
        process_.Kill();
        ADD_FAILURE() << "the helper did not end after a close record\n" << StderrSoFar();
    } else if (!status->exited || status->code != 0) {
        ADD_FAILURE() << "the helper ended with " << status->ToString() << " after a close record\n" << StderrSoFar();
    } else if (LinesWith("RAVLO-HELPER-EXIT").empty()) {
        ADD_FAILURE() << "no exit line after a close record\n" << StderrSoFar();
    }
}

bool HelperRun::Record(std::uint32_t type, std::uint32_t x, std::uint32_t y, std::int32_t value,
                       std::uint32_t flags) {
    return process_.Write(helper_records::input_record(type, x, y, value, flags));
}

bool HelperRun::SetClipboard(std::string_view text) {
    return process_.Write(helper_records::clipboard_set_record(text));
}

bool HelperRun::ReadOne(Millis timeout) {
    std::optional<std::string> line = process_.ReadLine(Stream::kStderr, timeout);
    if (!line) return false;
    lines_.push_back(std::move(*line));
    return true;
}

// The timeout applies to the exit and again to the reading, so a call can take about twice as
// long.
std::optional<ExitStatus> HelperRun::WaitExit(Millis timeout) {
    std::optional<ExitStatus> status = process_.Wait(timeout);
    if (status) ReadToTheEnd(timeout);
    return status;
}

// The reader thread may still be behind the pipe when the process has ended.
void HelperRun::ReadToTheEnd(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Sampled before the read: asked afterwards, a last line arriving between a failed read
        // and the end of the stream would be lost.
        const bool ended = process_.Ended(Stream::kStderr);
        if (!ReadOne(Millis(50)) && ended) break;
    }
}

void HelperRun::Drain() {
    while (ReadOne(Millis(0))) {
    }
}

// The cursor also moves past lines that do not match. With A, B, C read, waiting for B leaves it
// at C, so a later wait for A fails although LinesWith still finds A.
std::optional<std::string> HelperRun::Wait(const std::function<bool(const std::string&)>& match, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (cursor_ < lines_.size()) {
            const std::string& line = lines_[cursor_++];
            if (match(line)) return line;
        }
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // On timeout, lines that have already arrived get one more scan before giving up.
        if (left.count() < 0 || !ReadOne(left)) {
            Drain();
            if (cursor_ == lines_.size()) return std::nullopt;
        }
    }
}

std::optional<std::string> HelperRun::WaitLine(std::string_view line, Millis timeout) {
    return Wait([line](const std::string& l) { return l == line; }, timeout);
}

std::optional<std::string> HelperRun::WaitPrefix(std::string_view prefix, Millis timeout) {
    return Wait([prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
}

std::vector<std::string> HelperRun::LinesWith(std::string_view prefix) {
    Drain();
    std::vector<std::string> out;
    for (const std::string& l : lines_)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

std::string HelperRun::StderrSoFar() {
    Drain();
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
}

// Chunks may split headers and payloads anywhere, so progress is kept in skip_ and pending_
// between calls. With 25 payload bytes left, a 10-byte chunk leaves skip_ at 15. A frame counts
// once its header is complete, before its payload has arrived.
void HelperRun::OnStdout(std::string_view chunk) {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    while (!chunk.empty()) {
        if (skip_ > 0) {
            const std::size_t n = chunk.size() < skip_ ? chunk.size() : static_cast<std::size_t>(skip_);
            skip_ -= n;
            chunk.remove_prefix(n);
            continue;
        }
        const std::size_t need = kFrameHeader - pending_.size();
        const std::size_t n = chunk.size() < need ? chunk.size() : need;
        pending_.append(chunk.substr(0, n));
        chunk.remove_prefix(n);
        if (pending_.size() < kFrameHeader) break;
        const helper_records::frame_header f =
            helper_records::parse_frame_header(reinterpret_cast<const std::uint8_t*>(pending_.data()));
        if (!helper_records::frame_header_consistent(f)) view_.malformed = true;
        view_.desktop_width = f.desktop_width;
        view_.desktop_height = f.desktop_height;
        ++view_.frames;
        skip_ = f.payload_bytes;
        pending_.clear();
    }
    frames_changed_.notify_all();
}

// The predicate runs with frames_mutex_ held, so it must not call Frames().
bool HelperRun::WaitFrames(const std::function<bool(const FrameView&)>& done, Millis timeout) {
    std::unique_lock<std::mutex> lock(frames_mutex_);
    return frames_changed_.wait_for(lock, timeout, [&] { return done(view_); });
}

FrameView HelperRun::Frames() {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return view_;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char such as 0xe9 would index outside the digits; here it gives
    // 14 and 9, "e9".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    // The extra byte holds the NUL that EVP_EncodeBlock appends but does not count. For "hi" the
    // buffer is 5 bytes and the result 4, "aGk=".
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace ravlo::testing
