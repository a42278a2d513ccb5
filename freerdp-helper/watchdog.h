// The parent watchdog: ends the session when the parent has gone or closed standard input.
#pragma once

#include <winpr/wtypes.h>

// Remembers the parent process seen at start.
void helper_note_parent();

// True when the parent has gone: the process was adopted by process 1, or (where orphans go to
// another reaper) the parent id is no longer the one seen at start.
bool helper_parent_gone();

// True when standard input polls as hung up and not readable.
bool helper_stdin_hung_up();

DWORD WINAPI helper_watchdog_main(LPVOID arg);
