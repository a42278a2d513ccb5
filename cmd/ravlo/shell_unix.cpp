#include "shell_unix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace ravlo {

// Without its pipe no window change would reach the watcher.
shellResizeQueue::shellResizeQueue() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

shellResizeQueue::~shellResizeQueue() {
    for (int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

void shellResizeQueue::notify() noexcept {
    if (pending_.exchange(true)) return;  // full: dropped
    int saved = errno;
    char one = 1;
    if (fds_[1] >= 0) (void)!::write(fds_[1], &one, 1);
    errno = saved;
}

bool shellResizeQueue::take() {
    char drain[16];
    while (fds_[0] >= 0 && ::read(fds_[0], drain, sizeof drain) > 0) {
    }
    return pending_.exchange(false);
}

namespace {

// The subscribed queue, and the number of signal handlers running at this moment, so that
// stopShellResize can wait until none of them still holds the queue.
std::atomic<shellResizeQueue*> subscribed{nullptr};
std::atomic<int> handlersRunning{0};
struct sigaction previousAction;

void onWindowChange(int) {
    handlersRunning.fetch_add(1);
    if (shellResizeQueue* queue = subscribed.load()) queue->notify();
    handlersRunning.fetch_sub(1);
}

}  // namespace

void notifyShellResize(shellResizeQueue& queue) {
    subscribed.store(&queue);
    struct sigaction action {};
    action.sa_handler = onWindowChange;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep a window change from interrupting the reads of standard input.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &previousAction);
}

void stopShellResize(shellResizeQueue& queue) {
    if (subscribed.load() != &queue) return;
    sigaction(SIGWINCH, &previousAction, nullptr);
    subscribed.store(nullptr);
    while (handlersRunning.load() != 0) std::this_thread::yield();
}

brokenPipeIgnored::brokenPipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
}

brokenPipeIgnored::~brokenPipeIgnored() {
    if (saved_) sigaction(SIGPIPE, &previous_, nullptr);
}

bool readWindowSize(int fd, windowSize& size) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    size.cols = ws.ws_col;
    size.rows = ws.ws_row;
    return true;
}

bool terminalSettings(int fd, termios& saved) { return ::tcgetattr(fd, &saved) == 0; }

termios rawSettings(const termios& saved) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace ravlo
