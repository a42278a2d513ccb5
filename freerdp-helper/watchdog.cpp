#include "watchdog.h"

#include "exit_report.h"
#include "parent_pipes.h"

#include <freerdp/freerdp.h>
#include <winpr/synch.h>

#include <atomic>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::atomic<pid_t> initial_parent{0};
std::atomic<rdpContext*> attached_context{nullptr};

// Sleeps 100 ms `count` times; true as soon as `done` holds after a sleep.
template <class Done>
bool sleep_watching(int count, Done done) {
    for (int i = 0; i < count; ++i) {
        Sleep(100);
        if (done()) return true;
    }
    return false;
}

}  // namespace

void helper_note_parent() { initial_parent.store(getppid()); }

void helper_watchdog_attach(rdpContext* context) { attached_context.store(context); }

bool helper_parent_gone() {
    const pid_t parent = getppid();
    const pid_t first = initial_parent.load();
    return parent == 1 || (first != 0 && parent != first);
}

bool helper_stdin_hung_up() {
    // A pipe whose writer has gone polls as hung up alone while nothing is left to read. A
    // socket stream (a parent may give standard input as one end of a socket pair) polls as
    // readable once its peer has closed it or shut down writing, left bytes or not.
    pollfd fd{helper_input_fd(), POLLIN | POLLRDHUP, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLHUP | POLLRDHUP))) return false;
    if (!(fd.revents & POLLIN)) return true;
    int unread = 0;
    return ioctl(fd.fd, FIONREAD, &unread) == 0 && unread == 0;
}

DWORD WINAPI helper_watchdog_main(LPVOID) {
    const char* reason = nullptr;
    while (!reason) {
        if (sleep_watching(10, [] { return helper_watchdog_stop.load() != 0; })) return 0;
        if (helper_exit_reported.load() != 0) return 0;
        if (helper_parent_gone())
            reason = "parent-gone";
        else if (helper_stdin_hung_up())
            reason = "stdin-eof";
    }
    helper_record_exit_reason(reason);
    rdpContext* context = attached_context.load();
    if (context) freerdp_abort_connect_context(context);
    if (sleep_watching(30, [] { return helper_watchdog_stop.load() != 0 || helper_exit_reported.load() != 0; }))
        return 0;
    // No flush of all streams: frame records and the exit line leave by plain writes, past stdio,
    // while a flush would wait for the lock of any stream that the main thread holds.
    helper_report_exit();
    _exit(0);
}
