/*
 * Polls in short slices and reads only once poll has something to report, so a silent pipe cannot
 * hold the caller after the session has begun to end.
 */
#include "stdin_reader.h"

#include "exit_report.h"
#include "watchdog.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWatchSliceMs = 100;

// A reason already recorded is kept; "parent-gone" is recorded only when there is none.
bool session_ending() {
    if (helper_recorded_exit_reason()) return true;
    if (!helper_parent_gone()) return false;
    helper_record_exit_reason("parent-gone");
    return true;
}

}  // namespace

helper_input_status helper_read_input(int fd, void* buffer, size_t count, size_t* got) {
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = poll(&watch, 1, kWatchSliceMs);
        if (ready == 0) {
            if (session_ending()) return helper_input_status::abandoned;
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        // Readable, hung up or in error (or poll itself failed): the read tells which.
        const ssize_t n = read(fd, buffer, count);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return helper_input_status::data;
        }
        if (n == 0) return helper_input_status::end;
        // Nothing was taken off the pipe in these cases, so going back to the poll loses no input.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return helper_input_status::error;
    }
}
