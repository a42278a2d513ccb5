// The terminal side of the interactive shell on Unix: window-change notifications (SIGWINCH)
// delivered into a queue of one, window sizes, raw mode on standard input, and writes to a broken
// pipe that fail instead of ending the process.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstdint>

#include "errs/errs.h"

namespace ravlo {

// Holds at most one pending window-change notification; one that finds it full is dropped.
// readyFd() becomes readable while a notification is pending; take() consumes it.
class shellResizeQueue {
public:
    // Throws std::system_error when no pipe is to be had.
    shellResizeQueue();
    ~shellResizeQueue();
    shellResizeQueue(const shellResizeQueue&) = delete;
    shellResizeQueue& operator=(const shellResizeQueue&) = delete;

    int readyFd() const { return fds_[0]; }
    // Consumes the pending notification; false when there was none.
    bool take();
    // Async-signal-safe.
    void notify() noexcept;

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> pending_{false};
};

// Subscribes the queue to SIGWINCH (one subscription at a time).
void notifyShellResize(shellResizeQueue& queue);
// Ends the subscription; no notification reaches the queue once it returns. The queue stays open.
void stopShellResize(shellResizeQueue& queue);

// While one lives, SIGPIPE is ignored: a write to a standard output or standard error whose reader
// has gone fails with EPIPE instead of ending the process (with the terminal still raw and the
// connection not closed). The previous disposition comes back when it ends.
class brokenPipeIgnored {
public:
    brokenPipeIgnored();
    ~brokenPipeIgnored();
    brokenPipeIgnored(const brokenPipeIgnored&) = delete;
    brokenPipeIgnored& operator=(const brokenPipeIgnored&) = delete;

private:
    struct sigaction previous_ {};
    bool saved_ = false;
};

struct windowSize {
    int64_t cols = 0;
    int64_t rows = 0;
};

// The window size of the terminal on `fd`; false when `fd` is no terminal.
bool readWindowSize(int fd, windowSize& size);

// The terminal settings of `fd`; false when `fd` is no terminal.
bool terminalSettings(int fd, termios& saved);

// Raw mode, starting from `saved` (rawTerminal switches to it and back).
termios rawSettings(const termios& saved);

}  // namespace ravlo
