// A child process with its three standard streams on pipes, for tests that drive programs.
//
// Standard output and standard error are read continuously by background threads, so a child
// that writes a lot never blocks on a full pipe. Each stream can be read as lines
// (ReadLine, WaitForLine) or as raw bytes (WaitForOutput, TakeOutput); use one style per
// stream. With `stdout_sink` set, standard output goes to the sink instead of a buffer.
//
// Every wait takes a time limit. The destructor kills (SIGKILL) and reaps a child that is
// still running. Creating a ChildProcess makes this process ignore SIGPIPE (a write to a child
// that has gone away then fails instead of killing the test); the child itself starts with
// default signal dispositions and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ravlo::testing {

struct ChildOptions {
    // argv[0] is the program; without a slash it is looked up in PATH.
    std::vector<std::string> argv;
    // Variables removed from the inherited environment, then variables set (or replaced).
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::string working_dir;  // empty: this process's working directory
    // When set, every chunk of standard output goes here (on a reader thread), nothing is kept.
    std::function<void(std::string_view chunk)> stdout_sink;
};

struct ExitStatus {
    bool exited = false;  // true: normal exit with `code`; false: killed by `signal`
    int code = -1;
    int signal = 0;
    std::string ToString() const;  // "exit 0", "signal 9"
};

enum class Stream { kStdout, kStderr };

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the child; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(ChildOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's standard input; false when the pipe is closed or the
    // child has not taken them all within `timeout`.
    bool Write(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool WriteLine(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return Write(std::string(line) + "\n", timeout);
    }
    void CloseStdin();

    // The next complete line (without its line feed), or nothing when none came in time or
    // the stream ended. A last line without a line feed is returned once the stream ends.
    std::optional<std::string> ReadLine(Stream stream, std::chrono::milliseconds timeout);
    // Reads lines until one matches; the lines before it are consumed too.
    std::optional<std::string> WaitForLine(Stream stream, const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    std::optional<std::string> WaitForLinePrefix(Stream stream, std::string_view prefix,
                                                 std::chrono::milliseconds timeout);
    // Every line ReadLine and WaitForLine have consumed so far, in order.
    std::vector<std::string> LinesSeen(Stream stream) const;

    // Waits until `ready` holds for the unread bytes of the stream (checked under a lock, so
    // keep it quick). False on time-out, or when the stream ended without `ready` holding.
    bool WaitForOutput(Stream stream, const std::function<bool(std::string_view unread)>& ready,
                       std::chrono::milliseconds timeout);
    // Removes and returns all unread bytes of the stream.
    std::string TakeOutput(Stream stream);
    // Bytes read from the stream since the start (also those given to the sink).
    std::size_t TotalBytes(Stream stream) const;
    // True when the child closed the stream (all its bytes have been read from the pipe).
    bool Ended(Stream stream) const;

    bool Signal(int signal_number);
    // Waits for the child to end; nothing when it still runs at the time limit.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);
    // SIGKILL unless already ended, then reap.
    ExitStatus Kill();
    bool Running();

private:
    struct Channel {
        int fd = -1;
        std::string unread;
        std::vector<std::string> lines_seen;
        std::size_t total = 0;
        bool ended = false;
        std::thread reader;
    };

    Channel& Get(Stream stream) { return stream == Stream::kStdout ? out_ : err_; }
    const Channel& Get(Stream stream) const { return stream == Stream::kStdout ? out_ : err_; }
    void ReadLoop(Channel& channel, bool to_sink);
    bool Reap(bool block);

    ChildOptions options_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    Channel out_;
    Channel err_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_readers_ = false;
    std::optional<ExitStatus> status_;
    std::mutex reap_mutex_;
};

}  // namespace ravlo::testing
