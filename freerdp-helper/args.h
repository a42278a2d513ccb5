// The argument lines that the parent writes on standard input before the input records.
#pragma once

#include <freerdp/settings.h>

constexpr int HELPER_ARGS_OUT_OF_MEMORY = 2;

// Returned when the session ended while the lines were read: the parent has gone (recorded as
// "parent-gone") or the watchdog recorded a reason.
constexpr int HELPER_ARGS_ABANDONED = -1;

// Reads lines from `fd` (the parent's standard input) until an empty line or the end of input
// and returns them behind the program name "ravlo-freerdp-helper". A "\r" ends a line's argument
// like "\n" does. Characters are read one at a time, so nothing after the empty line is consumed;
// a read error ends the list like the end of input. Returns 0, or HELPER_ARGS_OUT_OF_MEMORY or
// HELPER_ARGS_ABANDONED with nothing allocated.
int helper_read_argument_list(int fd, char*** argv_out, int* argc_out);

void helper_free_argument_list(char** argv, int argc);

// Hands the list to FreeRDP's parser (unknown arguments not allowed) and stores its result.
// The parsers of WinPR and FreeRDP log a refused argument or value verbatim, and at higher log
// levels more of the list; the lines carry credentials, so no logger writes anything while the
// parser runs. False, with nothing parsed or stored, when the log output cannot be held back,
// and false too when it cannot be routed back to standard error afterwards.
bool helper_parse_argument_list(rdpSettings* settings, int argc, char** argv, int* parsed);
