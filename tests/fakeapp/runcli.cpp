/*
 * Starts a program with its three standard streams redirected and collects what it prints and how
 * it ends. The constructor spawns the child, then a reader thread gathers both outputs, enforces
 * the time limit and reaps the child. The caller meanwhile writes to standard input, waits for
 * text or asks for the output so far; a mutex guards the texts and the result. A child that reads
 * its input to the end needs closeStdin() before wait().
 */
#include "runcli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

#ifndef RAVLO_CLI_PATH
#error "RAVLO_CLI_PATH must name the built ravlo-cli"
#endif

namespace fakeapp {
namespace {

// Writing to a child that has gone must fail with EPIPE, not end the test.
const bool pipeSignalIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Reads errno, so it must directly follow the failed call.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> environment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        const std::string prefix = name + "=";
        // The prefix includes the "=", so an option for HOME leaves HOMEDIR=/x alone. An option
        // without a value only removes the variable.
        std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
        if (value) env.push_back(prefix + *value);
    }
    return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn.
// The null entry ends the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

std::string cliPath() { return RAVLO_CLI_PATH; }

struct CliProcess::Impl {
    pid_t pid = -1;
    int in = -1;  // our end of standard input
    int out = -1, err = -1;
    std::chrono::steady_clock::time_point deadline;

    mutable std::mutex mu;
    std::condition_variable changed;
    std::string outText, errText;
    RunResult result;
    bool done = false;
    std::thread reader;

    // Reads both pipes in one loop, so the child can't block on one full pipe while the other is
    // awaited. The 50 ms timeout lets the deadline be checked while the child is silent. A
    // descriptor of -1 marks an output that has ended, and the child is reaped once both have.
    void collect() {
        char buffer[65536];
        bool killed = false;
        while (out >= 0 || err >= 0) {
            pollfd fds[2];
            int n = 0;
            if (out >= 0) fds[n++] = {out, POLLIN, 0};
            if (err >= 0) fds[n++] = {err, POLLIN, 0};
            int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
            if (!killed && std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            if (ready <= 0) continue;
            for (int i = 0; i < n; ++i) {
                // POLLHUP may come with data still in the pipe, so reading goes on until read
                // returns 0.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                std::lock_guard<std::mutex> lock(mu);
                if (got <= 0) {
                    ::close(fds[i].fd);
                    (fds[i].fd == out ? out : err) = -1;
                } else {
                    (fds[i].fd == out ? outText : errText).append(buffer, static_cast<size_t>(got));
                }
                changed.notify_all();
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mu);
        result.timedOut = killed;
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        // Set after the child is reaped and the result filled in; it also ends a waitForStdout()
        // whose text never came.
        done = true;
        changed.notify_all();
    }
};

CliProcess::CliProcess(const std::vector<std::string>& args, const RunOptions& options)
    : impl_(std::make_unique<Impl>()) {
    (void)pipeSignalIgnored;
    const std::string program = options.program.empty() ? cliPath() : options.program;
    std::vector<std::string> argv{options.argv0.empty() ? program : options.argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment(options);

    // O_CLOEXEC keeps these ends out of other children. A stray copy of a write end would hold
    // back the end of input or output; dup2 clears the flag on the child's streams 0 to 2.
    int inPipe[2], outPipe[2], errPipe[2];
    check(::pipe2(outPipe, O_CLOEXEC) == 0, "pipe");
    check(::pipe2(errPipe, O_CLOEXEC) == 0, "pipe");
    check(::pipe2(inPipe, O_CLOEXEC) == 0, "pipe");
    impl_->in = inPipe[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    if (options.stdoutPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else {
        // With a file as standard output, nobody keeps the pipe's write end after the spawn, so
        // the reader meets its end at once and the collected text stays empty.
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored SIGPIPE and a blocked signal mask would pass on to the child, so it gets the
    // default action and an empty mask.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto argvPtrs = pointers(argv);
    auto envPtrs = pointers(env);
    const int spawned = ::posix_spawn(&impl_->pid, program.c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(impl_->in);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // posix_spawn returns its error number instead of setting errno, which check() reads.
        errno = spawned;
        check(false, "posix_spawn");
    }
    impl_->out = outPipe[0];
    impl_->err = errPipe[0];
    impl_->deadline = std::chrono::steady_clock::now() + options.limit;
    impl_->reader = std::thread([impl = impl_.get()] { impl->collect(); });
}

CliProcess::~CliProcess() {
    if (impl_->reader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            // Once done is set, the child is reaped and its pid may belong to another process, so
            // no signal is sent.
            if (!impl_->done) ::kill(impl_->pid, SIGKILL);
        }
        impl_->reader.join();
    }
    if (impl_->in >= 0) ::close(impl_->in);
}

// Blocks while the pipe is full and the child isn't reading. After closeStdin() it does nothing.
void CliProcess::writeStdin(const std::string& data) {
    std::string_view rest = data;
    while (!rest.empty() && impl_->in >= 0) {
        ssize_t n = ::write(impl_->in, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child has gone or closed its input
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

void CliProcess::closeStdin() {
    if (impl_->in >= 0) ::close(impl_->in);
    impl_->in = -1;
}

bool CliProcess::waitForStdout(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(impl_->mu);
    // The wait also ends when the child does, so the text is searched once more to tell the two
    // cases apart.
    return impl_->changed.wait_for(lock, limit, [&] {
        return impl_->outText.find(text) != std::string::npos || impl_->done;
    }) && impl_->outText.find(text) != std::string::npos;
}

std::string CliProcess::stdoutSoFar() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->outText;
}

std::string CliProcess::stderrSoFar() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->errText;
}

int CliProcess::pid() const { return impl_->pid; }

RunResult CliProcess::wait() {
    // A second call finds the thread already joined and returns the same result.
    if (impl_->reader.joinable()) impl_->reader.join();
    std::lock_guard<std::mutex> lock(impl_->mu);
    RunResult r = impl_->result;
    r.out = impl_->outText;
    r.err = impl_->errText;
    return r;
}

RunResult runCli(const std::vector<std::string>& args, const RunOptions& options) {
    CliProcess process(args, options);
    // The reader thread is already running, so a child that prints while it reads a long input
    // doesn't get stuck.
    if (!options.stdinData.empty()) process.writeStdin(options.stdinData);
    process.closeStdin();
    return process.wait();
}

}  // namespace fakeapp
