// Writing to a pipe as a whole: the kernel may take part of a write (a signal, or a stop and
// continue while the pipe is full); the rest follows, and only an error ends it.
#pragma once

#include <sys/uio.h>

// Writes every byte of the pieces to the descriptor, going on after partial counts and
// interruptions; false on an error. The pieces are consumed as they leave.
bool helper_write_all(int fd, iovec* pieces, int count) noexcept;
