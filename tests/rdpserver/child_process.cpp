/*
 * Starts a program with posix_spawnp and lets the caller write to it, read from it, signal it and
 * collect its exit status. Two reader threads move bytes from the output pipes into a Channel
 * each, under mutex_, and signal changed_; the waiting methods sleep on changed_ and take what
 * they need from the channel. The exit status has a lock of its own, reap_mutex_, and is stored
 * the first time waitpid reports the end. Standard input has no lock and is written on the
 * caller's thread.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace ravlo::testing {

namespace {
// The disposition belongs to the whole process, so it is set once, however many children are
// created and from whichever thread.
void IgnoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been reused.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Takes the error code as an argument because errno may change before the message is built, and
// posix_spawnp returns its code instead of setting errno.
std::runtime_error SysError(const std::string& what, int err) {
    return std::runtime_error(what + ": " + std::strerror(err));
}

// Removals come before settings, so a name in both lists ends up set. The map keeps one value per
// name and returns the entries sorted by name.
std::vector<std::string> BuildEnvironment(const ChildOptions& options) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c"; an
        // entry without one is dropped.
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) vars.erase(name);
    for (const auto& [name, value] : options.set_env) vars[name] = value;
    std::vector<std::string> env;
    env.reserve(vars.size());
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    return env;
}
}  // namespace

std::string ExitStatus::ToString() const {
    return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

ChildProcess::ChildProcess(ChildOptions options) : options_(std::move(options)) {
    if (options_.argv.empty()) throw std::runtime_error("ChildProcess: empty argv");
    IgnoreSigpipeOnce();
    // O_CLOEXEC keeps these ends out of other programs started meanwhile; a write end inherited
    // there would hold back end-of-file after this child has gone.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw SysError("pipe", errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // Saved first, since close can overwrite errno.
        const int e = errno;
        ::close(in[0]);
        ::close(in[1]);
        throw SysError("pipe", e);
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        throw SysError("pipe", e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes lack the close-on-exec flag, so descriptors 0 to 2 survive into
    // the program while the original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!options_.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options_.working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so SIGPIPE has to be put back to its default
    // here, and the mask of the calling thread must not be inherited.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv and envp hold pointers into options_.argv and env, so neither may change or go away
    // before the spawn call returns. Both arrays must end in a null pointer.
    std::vector<char*> argv;
    for (auto& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = BuildEnvironment(options_);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are already closed here in either case. Keeping a write end open in this
    // process would stop the readers from ever seeing end-of-file.
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the remaining ends are
        // closed by hand; no thread has started yet.
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        pid_ = -1;
        throw SysError("cannot start " + options_.argv[0], rc);
    }
    stdin_fd_ = in[1];
    // Only this end is non-blocking (the child's end is a file description of its own), so
    // writes can keep their time limit.
    ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
    out_.fd = out[0];
    err_.fd = err[0];
    const bool sink = static_cast<bool>(options_.stdout_sink);
    // The readers start last, once the descriptors and options they use are in place.
    out_.reader = std::thread([this, sink] { ReadLoop(out_, sink); });
    err_.reader = std::thread([this] { ReadLoop(err_, false); });
}

// The order matters: the child is killed and reaped first, then the readers are told to stop, and
// each descriptor is closed only after its thread has been joined, so that no thread polls a
// closed or reused number.
ChildProcess::~ChildProcess() {
    CloseFd(stdin_fd_);
    Kill();
    {
        // A grandchild may hold the pipes open; the readers give up once told to stop.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_readers_ = true;
    }
    for (Channel* channel : {&out_, &err_}) {
        if (channel->reader.joinable()) channel->reader.join();
        CloseFd(channel->fd);
    }
}

// Runs on a thread of its own until end-of-file, a read error or a stop request. Whatever the
// reason, it marks the channel as ended and wakes the waiters, which would otherwise sleep until
// their time limit.
void ChildProcess::ReadLoop(Channel& channel, bool to_sink) {
    char buffer[65536];
    for (;;) {
        pollfd pfd{channel.fd, POLLIN, 0};
        // The 100 ms limit lets an idle reader look at stop_readers_ regularly, as nothing else
        // would wake it from poll.
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_readers_) break;
            continue;
        }
        const ssize_t n = ::read(channel.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        // The sink runs without mutex_ held, so a slow one does not block the other stream. The
        // chunk points into the local buffer and is valid only during the call; its bytes are
        // counted after the sink returns.
        if (to_sink) options_.stdout_sink(std::string_view(buffer, static_cast<std::size_t>(n)));
        std::lock_guard<std::mutex> lock(mutex_);
        if (!to_sink) channel.unread.append(buffer, static_cast<std::size_t>(n));
        channel.total += static_cast<std::size_t>(n);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    channel.ended = true;
    changed_.notify_all();
}

// A pipe may take only part of the data, so each round drops what was accepted and goes on with
// the rest. On false, some of the bytes may already have reached the child. Empty data succeeds at
// once if the pipe is still open.
bool ChildProcess::Write(std::string_view data, std::chrono::milliseconds timeout) {
    if (stdin_fd_ < 0) return false;
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        const ssize_t n = ::write(stdin_fd_, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;
        // The pipe is full: wait until the child reads, within the time limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{stdin_fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

void ChildProcess::CloseStdin() { CloseFd(stdin_fd_); }

std::optional<std::string> ChildProcess::ReadLine(Stream stream, std::chrono::milliseconds timeout) {
    return WaitForLine(stream, [](const std::string&) { return true; }, timeout);
}

// Takes lines out of the unread bytes, recording each one, until one matches. With "a\nb" unread,
// "a" is taken and "b" stays until its line feed arrives or the stream ends. Lines already
// buffered are examined even with a zero time limit. The match function runs with mutex_ held, so
// it must not call methods that lock it.
std::optional<std::string> ChildProcess::WaitForLine(Stream stream,
                                                     const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    Channel& channel = Get(stream);
    for (;;) {
        std::size_t nl;
        while ((nl = channel.unread.find('\n')) != std::string::npos || (channel.ended && !channel.unread.empty())) {
            const std::size_t len = nl == std::string::npos ? channel.unread.size() : nl;
            std::string line = channel.unread.substr(0, len);
            channel.unread.erase(0, nl == std::string::npos ? len : len + 1);
            channel.lines_seen.push_back(line);
            if (match(line)) return line;
        }
        // Tested only after the buffer has been emptied, so the last lines of a finished child are
        // still returned.
        if (channel.ended) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> ChildProcess::WaitForLinePrefix(Stream stream, std::string_view prefix,
                                                           std::chrono::milliseconds timeout) {
    const std::string wanted(prefix);
    // rfind with position 0 can match only at the start of the line, so it tests the prefix
    // without searching further.
    return WaitForLine(stream, [&wanted](const std::string& line) { return line.rfind(wanted, 0) == 0; }, timeout);
}

std::vector<std::string> ChildProcess::LinesSeen(Stream stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Get(stream).lines_seen;
}

// Leaves the bytes unread; TakeOutput removes them. The second call to ready tells success apart
// from a stream that ended without it.
bool ChildProcess::WaitForOutput(Stream stream, const std::function<bool(std::string_view)>& ready,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Channel& channel = Get(stream);
    return changed_.wait_for(lock, timeout, [&] { return ready(channel.unread) || channel.ended; }) &&
           ready(channel.unread);
}

std::string ChildProcess::TakeOutput(Stream stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string bytes;
    bytes.swap(Get(stream).unread);
    return bytes;
}

std::size_t ChildProcess::TotalBytes(Stream stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Get(stream).total;
}

bool ChildProcess::Ended(Stream stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Get(stream).ended;
}

// Returns true once there is nothing left to wait for, false while the child runs. The stored
// status keeps waitpid from being called again for a pid that the system may have given to another
// process.
bool ChildProcess::Reap(bool block) {
    std::lock_guard<std::mutex> lock(reap_mutex_);
    if (status_ || pid_ <= 0) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // If waitpid itself fails, the default status is stored: not exited, signal 0.
    ExitStatus status;
    if (r > 0 && WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (r > 0 && WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    status_ = status;
    return true;
}

// Shares reap_mutex_ with Reap, so the child cannot be reaped between the check and the kill, and
// the signal cannot reach a process that has taken over the pid.
bool ChildProcess::Signal(int signal_number) {
    std::lock_guard<std::mutex> lock(reap_mutex_);
    return !status_ && pid_ > 0 && ::kill(pid_, signal_number) == 0;
}

// Polls every 2 ms, so the lock is held only briefly and other threads can signal the child
// meanwhile. The child is checked before the clock, so a zero time limit still reports one that
// has ended.
std::optional<ExitStatus> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!Reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> lock(reap_mutex_);
    return status_;
}

// A child that ended by itself keeps its own status. The blocking Reap is short because SIGKILL
// cannot be caught or ignored.
ExitStatus ChildProcess::Kill() {
    if (!Reap(false)) {
        Signal(SIGKILL);
        Reap(true);
    }
    std::lock_guard<std::mutex> lock(reap_mutex_);
    return status_.value_or(ExitStatus{});
}

// Reaps a child that has just ended; its status is kept for a later Wait or Kill.
bool ChildProcess::Running() { return !Reap(false); }

}  // namespace ravlo::testing
