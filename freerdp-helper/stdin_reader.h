// Reading standard input: argument lines and input records.
#pragma once

#include <cstddef>

enum class helper_input_status {
    data,       // at least one byte was read
    end,        // the end of input
    error,      // the read failed
    abandoned,  // the session is ending: a reason is recorded, or the parent has gone
};

// Waits until `fd` (the parent's standard input, helper_input_fd) is readable, then reads at
// most `count` bytes (count > 0) with one read call, so that no byte beyond what the caller
// asked for is taken off the pipe. It reads the descriptor itself, past stdio, so no stream lock
// is held while it waits. While nothing arrives it looks about ten times a second whether the
// session is ending: an exit reason recorded (by the watchdog), or a parent that has gone, which
// it records as "parent-gone". `got` receives the byte count on `data`.
helper_input_status helper_read_input(int fd, void* buffer, size_t count, size_t* got);
