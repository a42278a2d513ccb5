// Lines on standard error: control lines for the parent and log lines for people.
#pragma once

#include <cstddef>

// Formats one line and writes it whole, in one call. Lines go straight to the descriptor,
// past stdio, so writing one never waits for a stream lock held by another thread, and nothing
// is left in a buffer. Never throws: a long line that cannot be given memory is not written.
void helper_line(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Writes already formatted text in one call (more only when the pipe takes part of it).
void helper_write_text(const char* text, size_t length) noexcept;

// Writes "<tag> <argument>\n" in one gathered call, without copying the argument (which may be
// large); false when it could not be written completely.
bool helper_control_line(const char* tag, const char* argument) noexcept;

// Routes the log output of WinPR and FreeRDP (every logger, through the root logger's appender)
// to standard error in WinPR's console format; false when that fails.
bool helper_route_logging_to_stderr() noexcept;

// Gives the root logger an appender that drops every message, until the next routing to
// standard error; false when that fails.
bool helper_hold_back_logging() noexcept;
