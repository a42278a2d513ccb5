/*
 * Runs the helper binary as a child process with redirected standard streams, so that a test can
 * feed and observe it. One thread turns the records on standard output into a frame list and a
 * desktop picture, another splits standard error into lines. Both store their results under mutex_
 * and signal changed_, on which the wait functions sleep. Input is written by the calling thread.
 * When wait_exit returns a status it has joined both readers, so the collected output is complete.
 */
#include "helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Reads n bytes unless the stream ends or fails first; `done` tells how many came.
bool read_full(int fd, uint8_t* buf, size_t n, size_t* done_out = nullptr) {
    size_t done = 0;
    bool whole = true;
    while (done < n) {
        const ssize_t got = read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            whole = false;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (done_out) *done_out = done;
    return whole;
}

}  // namespace

std::string helper_binary() { return HELPER_BINARY; }

helper_process::helper_process(const options& opts) {
    // Close-on-exec keeps the test's own pipe ends out of the helper; if it inherited the write
    // end of its standard input, it would never see the end of that stream.
    int in[2], out[2], err[2];
    const bool in_made = opts.stdin_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0
                                           : pipe2(in, O_CLOEXEC) == 0;
    if (!in_made || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    // Asks for a 1 MiB pipe; the result is ignored, so a refusal just leaves the default size.
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Removal comes before the additions, so a name in both lists ends up set.
    for (const auto& name : opts.unset) env.erase(name);
    for (const auto& [k, v] : opts.environment) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers refer into env_strings, which must not change afterwards. All of this is
    // built before fork, as allocating in the child of a threaded process could deadlock.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string binary = helper_binary();

    // Makes this process inherit the helper when the intermediate parent dies; otherwise waitpid
    // could not collect its status.
    if (opts.intermediate_parent) prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];  // the intermediate parent tells the helper's pid through it
    if (pipe2(report, O_CLOEXEC) != 0) return;

    const pid_t first = fork();
    if (first == 0) {
        auto exec_helper = [&] {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // An ignored SIGPIPE survives exec, and write_stdin ignores it in this process, so a
            // helper started later would inherit that.
            signal(SIGPIPE, SIG_DFL);
            char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            execve(binary.c_str(), argv, envp.data());
            // _exit skips the exit handlers and the stdio buffers copied from the test process; a
            // failed exec shows up as status 127.
            _exit(127);
        };
        if (!opts.intermediate_parent) exec_helper();
        const pid_t helper = fork();
        if (helper == 0) exec_helper();
        (void)!write(report[1], &helper, sizeof helper);
        // Stays alive as the helper's parent until kill_parent ends it.
        for (;;) pause();
    }
    // While this process kept the write ends open, the reader threads would never see the end of
    // the streams.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    if (opts.intermediate_parent) {
        parent_pid_ = first;
        pid_t helper = -1;
        read_full(report[0], reinterpret_cast<uint8_t*>(&helper), sizeof helper);
        pid_ = helper;
    } else {
        pid_ = first;
    }
    close(report[0]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
    stdout_thread_ = std::thread([this] { read_stdout(); });
    stderr_thread_ = std::thread([this] { read_stderr(); });

    std::string head;
    for (const auto& line : opts.argument_lines) head += line + "\n";
    if (opts.end_argument_list) head += "\n";
    // Sent only once the readers run, so a helper that fills its output pipes while reading its
    // arguments cannot block both sides.
    write_stdin(head);
}

helper_process::~helper_process() {
    // A reader that is still held would never finish, and the joins below would hang.
    hold_stdout(false);
    // The intermediate parent holds copies of the pipe ends, so the streams cannot end while it
    // lives.
    kill_parent();
    if (!status_) wait_exit(std::chrono::milliseconds(0));
    close_stdin();
    if (stdout_thread_.joinable()) stdout_thread_.join();
    if (stderr_thread_.joinable()) stderr_thread_.join();
    // Closed only after the joins, because the reader threads use these descriptors.
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void helper_process::write_stdin(const std::string& bytes) {
    if (stdin_fd_ < 0) return;
    // Writing to a helper that has exited then fails with an error instead of killing the test;
    // the rest of the bytes is dropped.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(stdin_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void helper_process::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

void helper_process::shutdown_stdin() {
    // Takes effect only with the stdin_socket option, since shutdown fails on a pipe.
    if (stdin_fd_ >= 0) shutdown(stdin_fd_, SHUT_WR);
}

void helper_process::kill_parent() {
    if (parent_pid_ <= 0) return;
    kill(parent_pid_, SIGKILL);
    waitpid(parent_pid_, nullptr, 0);
    parent_pid_ = -1;
}

void helper_process::signal_helper(int signo) {
    // Once the status has been collected, the pid may belong to another process.
    if (pid_ > 0 && !status_) kill(pid_, signo);
}

void helper_process::hold_stdout(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    stdout_held_ = held;
    changed_.notify_all();
}

void helper_process::read_stdout() {
    uint8_t h[helper_records::kFrameHeaderSize];
    std::vector<uint8_t> payload;
    // Takes the mutex itself, so it must not be called with the lock held.
    auto count = [this](size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        stdout_bytes_ += n;
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The hold is checked only between records: one already being read is finished first.
            // While held, the pipe fills up and the helper's writes can block.
            changed_.wait(lock, [&] { return !stdout_held_; });
        }
        size_t got = 0;
        const bool whole_header = read_full(stdout_fd_, h, sizeof h, &got);
        count(got);
        if (!whole_header) {
            // The stream may end only between records.
            std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) broken_ = true;
            break;
        }
        const frame_header f = helper_records::parse_frame_header(h);
        const bool sane = helper_records::frame_header_consistent(f) && f.x + f.width <= f.desktop_width &&
                          f.y + f.height <= f.desktop_height && f.payload_bytes <= (64u << 20);
        if (!sane) {
            std::lock_guard<std::mutex> lock(mutex_);
            broken_ = true;
            break;
        }
        payload.resize(f.payload_bytes);
        const bool whole_payload = read_full(stdout_fd_, payload.data(), payload.size(), &got);
        count(got);
        if (!whole_payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            broken_ = true;
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Sequence numbers start at 0 and rise by one. A gap marks the stream as broken but
        // parsing continues, because the record boundaries are still known.
        if (f.seq != frame_total_) broken_ = true;
        // A new desktop size starts the picture again from zeros, so areas that no frame has
        // covered since then stay 0.
        if (f.desktop_width != desktop_width_ || f.desktop_height != desktop_height_) {
            desktop_width_ = f.desktop_width;
            desktop_height_ = f.desktop_height;
            desktop_.assign(static_cast<size_t>(desktop_width_) * desktop_height_ * 4, 0);
        }
        // Rows are packed in the payload but lie a full desktop width apart in the picture: with
        // width 100, row 1 of a frame at x 10, y 2 starts at byte (3 * 100 + 10) * 4 = 1240.
        for (uint32_t row = 0; row < f.height; ++row)
            memcpy(&desktop_[((f.y + row) * static_cast<size_t>(desktop_width_) + f.x) * 4],
                   &payload[row * static_cast<size_t>(f.row_bytes)], f.row_bytes);
        // The list stops growing at 100000 entries while the total goes on, so frame_count can
        // exceed the size of frames.
        if (frames_.size() < 100000) frames_.push_back(f);
        ++frame_total_;
        changed_.notify_all();
    }
    // Keep draining so the helper never blocks on a full pipe.
    uint8_t sink[65536];
    for (ssize_t n; (n = read(stdout_fd_, sink, sizeof sink)) > 0;) count(static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

void helper_process::read_stderr() {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(stderr_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        partial_line_.append(buf, static_cast<size_t>(n));
        size_t nl;
        // A read can end in the middle of a line or bring several; the unfinished rest waits for
        // the next read.
        while ((nl = partial_line_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_line_.substr(0, nl));
            partial_line_.erase(0, nl + 1);
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A last line without a newline is still delivered.
    if (!partial_line_.empty()) lines_.push_back(partial_line_);
    partial_line_.clear();
    changed_.notify_all();
}

// Searches from the first line ever received, so a repeated call can return the same line again.
// The match function runs with mutex_ held and must not call methods that lock it.
std::optional<std::string> helper_process::wait_line(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (match(lines_[seen])) return lines_[seen];
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived just as the time ran out, so the unseen ones are checked once
            // more.
            for (; seen < lines_.size(); ++seen)
                if (match(lines_[seen])) return lines_[seen];
            return std::nullopt;
        }
    }
}

std::vector<std::string> helper_process::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> helper_process::control_lines() {
    std::vector<std::string> out;
    for (auto& l : lines())
        if (l.rfind("RAVLO-", 0) == 0) out.push_back(l);
    return out;
}

std::string helper_process::stderr_text() {
    std::string s;
    for (auto& l : lines()) s += l + "\n";
    return s;
}

// With an intermediate parent, call kill_parent first: until then the helper is not a child of
// this process and waitpid cannot collect it.
std::optional<int> helper_process::wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported as in a shell: SIGKILL, number 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // At the limit the helper is killed and reaped, and the empty result tells this apart
            // from an exit of its own. A limit of 0 still allows one check.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the readers reach the end of both streams.
    hold_stdout(false);
    if (stdout_thread_.joinable()) stdout_thread_.join();
    if (stderr_thread_.joinable()) stderr_thread_.join();
    return status_;
}

std::vector<frame_header> helper_process::frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t helper_process::frame_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_total_;
}

size_t helper_process::stdout_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_bytes_;
}

bool helper_process::stream_broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

bool helper_process::wait_frames(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frame_total_ >= count; });
}

bool helper_process::wait_desktop_colour(uint32_t rgba, std::chrono::milliseconds limit) {
    // The highest byte comes first, as in the picture: 0x112233FF matches the bytes 11 22 33 FF.
    const uint8_t want[4] = {static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                             static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba)};
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Without a frame there are no pixels to differ, and the loop would report a match.
        if (desktop_.empty()) return false;
        for (size_t i = 0; i < desktop_.size(); i += 4)
            if (memcmp(&desktop_[i], want, 4) != 0) return false;
        return true;
    });
}
