#include "shell_terminal.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "shell_unix.h"

namespace ravlo {
namespace {

// Who may change the terminal. A thread that changes it first takes `busy` (with the caught
// signals blocked on that thread, so that no handler on the same thread can wait for it), and
// every other thread, handlers included, waits until it is released.
enum : int {
    idle,      // no rawTerminal
    cooked,    // a rawTerminal, raw mode not (or no longer) set
    raw,       // raw mode set
    stopped,   // given back for a stop from outside; raw again once the process continues
    restored,  // given back for good
    busy,
};

std::atomic<int> state{idle};
static_assert(std::atomic<int>::is_always_lock_free);
int terminalFd = -1;
termios savedSettings{};
termios rawMode{};

// The signals whose default action ends the process, and that can come from outside. The ones a
// fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left alone.
constexpr int endingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

constexpr int signalSlots = 65;
struct sigaction previous[signalSlots];
bool installed[signalSlots];
sigset_t caught;  // every signal with a handler of ours

void waitBriefly() noexcept {
    timespec brief{0, 50'000};
    ::nanosleep(&brief, nullptr);
}

// Takes the terminal and returns the state it was in; `idle` and `restored` are returned without
// taking it (there is nothing to change).
int take() noexcept {
    for (;;) {
        int s = state.load();
        if (s == busy) {
            waitBriefly();
            continue;
        }
        if (s == idle || s == restored) return s;
        if (state.compare_exchange_weak(s, busy)) return s;
    }
}

void release(int s) noexcept { state.store(s); }

// Blocks the caught signals on this thread while it lives.
class callerBlocked {
public:
    callerBlocked() noexcept { ::pthread_sigmask(SIG_BLOCK, &caught, &before_); }
    ~callerBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    callerBlocked(const callerBlocked&) = delete;
    callerBlocked& operator=(const callerBlocked&) = delete;
private:
    sigset_t before_;
};

void setDisposition(int sig, void (*handler)(int)) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = caught;
    // A stop and continue returns to the interrupted calls.
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    ::sigaction(sig, &action, nullptr);
}

// Raises `sig` at its default disposition on this thread and lets it through. For an ending
// signal this does not return; for SIGTSTP it returns once the process continues.
void actAsDefault(int sig) noexcept {
    setDisposition(sig, SIG_DFL);
    ::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

void onEndingSignal(int sig) {
    restoreRawTerminal();
    actAsDefault(sig);
}

void onStop(int sig) {
    const int savedErrno = errno;
    int s = take();
    if (s == raw) {
        (void)::tcsetattr(terminalFd, TCSANOW, &savedSettings);
        release(stopped);
    } else if (s != idle && s != restored) {
        release(s);
    }
    actAsDefault(sig);
    // Continued. Unless the terminal was given back for good meanwhile, catch the next stop and
    // take raw mode again.
    s = take();
    if (s != idle && s != restored) {
        setDisposition(sig, onStop);
        if (s == stopped) {
            (void)::tcsetattr(terminalFd, TCSANOW, &rawMode);
            s = raw;
        }
        release(s);
    }
    errno = savedErrno;
}

void install(int sig, void (*handler)(int)) {
    if (sig <= 0 || sig >= signalSlots) return;
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) return;
    // Only a signal at its default disposition: one ignored or handled by someone else stays so.
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
    previous[sig] = now;
    installed[sig] = true;
    setDisposition(sig, handler);
}

template <class F>
void forEachCaught(F fn) {
    for (int sig : endingSignals) fn(sig, onEndingSignal);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fn(sig, onEndingSignal);
#endif
    fn(SIGTSTP, onStop);
}

}  // namespace

rawTerminal::rawTerminal(int fd, const termios& saved) {
    terminalFd = fd;
    savedSettings = saved;
    rawMode = rawSettings(saved);
    sigemptyset(&caught);
    forEachCaught([](int sig, void (*)(int)) {
        if (sig > 0 && sig < signalSlots) sigaddset(&caught, sig);
    });
    for (bool& i : installed) i = false;
    release(cooked);
    forEachCaught([](int sig, void (*handler)(int)) { install(sig, handler); });
}

rawTerminal::~rawTerminal() {
    callerBlocked blocked;
    const int s = take();
    if (s == raw) (void)::tcsetattr(terminalFd, TCSANOW, &savedSettings);
    for (int sig = 1; sig < signalSlots; ++sig) {
        if (installed[sig]) ::sigaction(sig, &previous[sig], nullptr);
        installed[sig] = false;
    }
    // A caught signal that is still pending on this thread arrives once the mask is back, at its
    // previous disposition.
    if (s != restored) release(idle);
}

errs::error rawTerminal::enter() {
    int failure = 0;
    {
        callerBlocked blocked;
        int s = take();
        if (s == cooked) {
            if (::tcsetattr(terminalFd, TCSANOW, &rawMode) == 0) {
                s = raw;
            } else {
                failure = errno;
            }
        }
        if (s != idle && s != restored) release(s);
    }
    return failure ? errs::FromErrno(failure) : nullptr;
}

void restoreRawTerminal() noexcept {
    callerBlocked blocked;
    const int s = take();
    if (s == idle || s == restored) return;
    if (s == raw) (void)::tcsetattr(terminalFd, TCSANOW, &savedSettings);
    release(restored);
}

}  // namespace ravlo
