// Lines on standard error: control lines for the parent and log lines for people.
#pragma once

#include <cstddef>

// Formats one line and writes it whole, in one call, then flushes standard error.
void helper_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes already formatted text in one call and flushes standard error.
void helper_write_text(const char* text, size_t length);
