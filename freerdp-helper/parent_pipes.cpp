#include "parent_pipes.h"

#include "output.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written once in main before any thread starts; read by the main thread and the watchdog.
int input_fd = STDIN_FILENO;
int frame_fd = STDOUT_FILENO;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A copy above the standard descriptors, so that nothing pointed at 0, 1 or 2 later replaces
// it, and closed on exec, so that no child keeps the parent's pipes open.
int private_copy(int fd) {
    for (;;) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0 || errno != EINTR) return copy;
    }
}

bool point(int from, int to) {
    for (;;) {
        if (dup2(from, to) == to) return true;
        if (errno != EINTR && errno != EBUSY) return false;
    }
}

bool take() {
    const bool input_open = is_open(STDIN_FILENO);
    const bool output_open = is_open(STDOUT_FILENO);
    int input = input_open ? private_copy(STDIN_FILENO) : -1;
    const int output = output_open ? private_copy(STDOUT_FILENO) : -1;
    if ((input_open && input < 0) || (output_open && output < 0)) return false;

    // It may land on a standard descriptor that is closed; that one is then /dev/null too.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return false;
    bool pointed = point(null_fd, STDIN_FILENO);
    if (pointed && !is_open(STDERR_FILENO)) pointed = point(null_fd, STDERR_FILENO);
    if (pointed) pointed = point(STDERR_FILENO, STDOUT_FILENO);
    if (null_fd > STDERR_FILENO) close(null_fd);
    if (!pointed) return false;

    // A standard input closed at start is an input that has ended.
    if (!input_open) input = private_copy(STDIN_FILENO);
    if (input < 0) return false;
    input_fd = input;
    frame_fd = output;
    return true;
}

}  // namespace

bool helper_take_parent_pipes() noexcept {
    if (take()) return true;
    helper_line("FreeRDP helper 无法把标准输入输出改接到私有描述符，启动失败\n");
    return false;
}

int helper_input_fd() noexcept { return input_fd; }

int helper_frame_fd() noexcept { return frame_fd; }
