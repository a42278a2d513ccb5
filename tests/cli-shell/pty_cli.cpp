/*
 * Starts a program in a forked child whose terminal is a fresh pseudo-terminal, then lets the
 * caller type, resize, watch output and collect the exit status. The constructor does all the
 * setup and, unless told otherwise, starts a collector thread that copies the terminal's output
 * and standard error into two strings. Callers read those strings under a mutex and are woken as
 * text arrives. wait() reaps the child, stops the collector and records how the run ended, so the
 * complete output is to be read after it.
 */
#include "pty_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runcli.h"

namespace clishell {

// The collector thread shares this state with the caller: mu guards out and err, and stop is
// atomic. The descriptors are set before the thread starts and closed after it is joined, so it
// reads them without the lock.
struct PtyCli::Impl {
    int master = -1;
    int slave = -1;  // kept open, so the terminal outlives the program and can still be inspected
    int errRead = -1;
    bool errEnded = false;  // standard error reached its end
    // The direct child, the one waitpid is called on; with job control that is the session leader,
    // not the program.
    pid_t pid = -1;
    pid_t program = -1;  // the program itself (pid, or the job under the session leader)
    std::chrono::steady_clock::time_point deadline;
    mutable std::mutex mu;
    std::condition_variable changed;
    std::string out, err;
    // Tells the collector that the child has been reaped, so a quiet poll then means nothing more
    // will come.
    std::atomic<bool> stop{false};
    std::thread collector;
    int status = -1;
    int signal = 0;
    bool ended = false;
    bool timedOut = false;

    void collect() {
        char buf[65536];
        for (;;) {
            // poll skips a negative descriptor. Without the -1, a finished pipe would report
            // POLLHUP at once every time and the loop would spin.
            pollfd fds[2] = {{master, POLLIN, 0}, {errEnded ? -1 : errRead, POLLIN, 0}};
            // The 20 ms timeout makes the loop look at stop even when nothing arrives.
            int n = ::poll(fds, 2, 20);
            if (n < 0 && errno != EINTR) return;
            bool got = false;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
                if (r > 0) {
                    std::lock_guard<std::mutex> lock(mu);
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(r));
                    got = true;
                } else if (i == 1) {
                    // Only standard error has an end here: the slave side held open in this
                    // process keeps the master from reporting a hangup.
                    errEnded = true;
                }
            }
            if (got) changed.notify_all();
            // Once the program has ended, everything it wrote is already buffered.
            if (!got && stop.load() && errEnded) return;
        }
    }
};

PtyCli::PtyCli(const std::vector<std::string>& args, const PtyOptions& options) : impl_(std::make_unique<Impl>()) {
    std::string program = options.program.empty() ? fakeapp::cliPath() : options.program;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer into words, which must not change from here on. Both arrays are built
    // before the fork because a child of a threaded process should not allocate memory: another
    // thread may have held the allocator's lock.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The "=" is part of the comparison, so setting HOME drops "HOME=/root" but keeps
        // "HOMEDIR=/x".
        for (const auto& [name, value] : options.env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : options.env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_col = options.cols;
    size.ws_row = options.rows;
    if (::openpty(&impl_->master, &impl_->slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(impl_->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(impl_->slave, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(impl_->slave, &initial_);
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int outFile = -1;
    if (!options.stdoutPath.empty()) {
        outFile = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFile < 0) throw std::runtime_error("cannot open " + options.stdoutPath);
    }
    if (options.stdoutBrokenPipe) {
        // With the read end closed before the program starts, its first write already meets a pipe
        // without a reader.
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(outPipe[0]);
        outFile = outPipe[1];
    }
    // Carries the job's process id back from the session leader, since the parent learns only the
    // leader's id from its own fork.
    int jobPipe[2] = {-1, -1};
    if (options.jobControl && ::pipe2(jobPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int slave = impl_->slave;
    // In the child: limits, dispositions and user, then the program.
    auto exec = [&] {
        ::closefrom(3);  // nothing inherited beyond the three streams
        // Limits come before the change of user, while the process may still raise a hard limit. A
        // failed setup step exits with 126, a failed execve with 127.
        for (const auto& [resource, value] : options.limits) {
            rlimit limit{value, value};
            if (::setrlimit(resource, &limit) != 0) ::_exit(126);
        }
        for (int sig : options.ignored) ::signal(sig, SIG_IGN);
        if (options.user) {
            // Groups go first: after setuid the process would no longer have the right to change
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    };
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The signal mask and ignored signals survive execve, so whatever the test process blocked
        // is cleared here, and SIGPIPE is put back to its default.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // login_tty starts a new session with the terminal as its controlling one, puts it on
        // descriptors 0 to 2 and closes the descriptor it was given, hence the dup. The
        // redirections of 2 and 1 must follow it, or it would overwrite them.
        if (::login_tty(::dup(slave)) != 0) ::_exit(127);
        ::dup2(errPipe[1], 2);
        if (outFile >= 0) ::dup2(outFile, 1);
        if (!options.jobControl) exec();
        pid_t job = ::fork();
        if (job < 0) ::_exit(127);
        // Parent and child both call setpgid, so the group exists whichever runs first. SIGTTOU is
        // ignored around tcsetpgrp because a process in a background group would be stopped by
        // that call.
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(0, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            exec();
        }
        ::setpgid(job, job);
        (void)!::write(jobPipe[1], &job, sizeof job);
        int raw = 0;
        while (::waitpid(job, &raw, 0) < 0 && errno == EINTR) {
        }
        // The leader ends by the same signal as the job, so that wait() sees it: a job killed by
        // SIGTERM makes signal() return 15. The core limit of 0 keeps the leader from dumping core
        // a second time.
        if (WIFSIGNALED(raw)) {
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            ::signal(WTERMSIG(raw), SIG_DFL);
            ::kill(::getpid(), WTERMSIG(raw));
        }
        ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 127);
    }
    impl_->program = pid;
    if (options.jobControl) {
        ::close(jobPipe[1]);
        // The write end is closed above, so a leader that ends without writing gives end of file
        // instead of a read that blocks; program is then -1.
        pid_t job = -1;
        if (::read(jobPipe[0], &job, sizeof job) != sizeof job) job = -1;
        ::close(jobPipe[0]);
        impl_->program = job;
    }
    ::close(errPipe[1]);
    if (outFile >= 0) ::close(outFile);
    impl_->pid = pid;
    impl_->errRead = errPipe[0];
    // The clock starts here, but only wait() looks at the deadline; a run nobody waits for is not
    // killed by it.
    impl_->deadline = std::chrono::steady_clock::now() + options.limit;
    if (options.collect) impl_->collector = std::thread([this] { impl_->collect(); });
}

// Killing comes first, because the collector ends only once standard error has closed. The
// descriptors are closed last, after the thread that polls them is gone. A run already reaped by
// wait() is not signalled, as its process id may belong to another process by then.
PtyCli::~PtyCli() {
    if (!impl_->ended && impl_->pid > 0) {
        if (impl_->program > 0 && impl_->program != impl_->pid) ::kill(impl_->program, SIGKILL);
        ::kill(impl_->pid, SIGKILL);
        ::waitpid(impl_->pid, nullptr, 0);
    }
    impl_->stop = true;
    if (impl_->collector.joinable()) impl_->collector.join();
    for (int fd : {impl_->master, impl_->slave, impl_->errRead}) {
        if (fd >= 0) ::close(fd);
    }
}

// Writes may be partial, so the loop goes on from done; an error other than EINTR drops the rest
// silently.
void PtyCli::type(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(impl_->master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void PtyCli::resize(unsigned short cols, unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ::ioctl(impl_->master, TIOCSWINSZ, &size);
}

void PtyCli::signalWindowChange() { ::kill(impl_->program, SIGWINCH); }

// Searches everything shown since the start, so text that came before the call counts and returns
// true at once. It needs the collector, which alone fills out.
bool PtyCli::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->out.find(text) != std::string::npos; });
}

std::string PtyCli::output() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->out;
}

std::string PtyCli::errors() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->err;
}

// Asks through the slave side held here, so it also works after the program has ended.
termios PtyCli::settings() const {
    termios now{};
    ::tcgetattr(impl_->slave, &now);
    return now;
}

// Polls every 2 ms instead of blocking, so that the deadline can be checked. Exit status 5 gives 5
// with signal() 0; a run killed at the deadline gives -1 with signal() 9. Later calls return the
// stored status, since a child can be reaped only once.
int PtyCli::wait() {
    if (impl_->ended) return impl_->status;
    int raw = 0;
    for (;;) {
        pid_t r = ::waitpid(impl_->pid, &raw, WNOHANG);
        if (r == impl_->pid) break;
        if (std::chrono::steady_clock::now() > impl_->deadline) {
            impl_->timedOut = true;
            if (impl_->program > 0 && impl_->program != impl_->pid) ::kill(impl_->program, SIGKILL);
            ::kill(impl_->pid, SIGKILL);
            ::waitpid(impl_->pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    impl_->ended = true;
    impl_->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    impl_->signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    impl_->stop = true;
    // Joining before returning makes output() and errors() complete for the caller.
    if (impl_->collector.joinable()) impl_->collector.join();
    return impl_->status;
}

bool PtyCli::timedOut() const { return impl_->timedOut; }

int PtyCli::signal() const { return impl_->signal; }

int PtyCli::pid() const { return impl_->program; }

bool PtyCli::waitStopped(std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The state follows the command name, which is in parentheses.
        std::ifstream stat("/proc/" + std::to_string(impl_->program) + "/stat");
        std::string line;
        std::getline(stat, line);
        // In "12 (a) b) T 1" the name itself holds a parenthesis, so the last one is sought; the
        // state letter stands two places after it.
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int PtyCli::terminal() const { return impl_->master; }

// Comparing the whole structs with memcmp would also take in padding bytes; c_line is not
// compared.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace clishell
