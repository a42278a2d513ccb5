// The parent watchdog: ends the session when the parent has gone or closed standard input.
#pragma once

#include <freerdp/freerdp.h>
#include <winpr/wtypes.h>

// Remembers the parent process seen at start.
void helper_note_parent();

// True when the parent has gone: the process was adopted by process 1, or (where orphans go to
// another reaper) the parent id is no longer the one seen at start.
bool helper_parent_gone();

// True when standard input (the helper's own descriptor of it) has ended with nothing left to
// read: it polls as hung up and not readable, or as hung up (or shut down for reading) and
// readable with no byte left.
bool helper_stdin_hung_up();

// The session's client context, once it exists, for the abort (the watchdog runs from before
// the argument lines are read, when there is none yet). Set before the connect; the context
// outlives the watchdog, which is joined before the context is freed.
void helper_watchdog_attach(rdpContext* context);

// Thread entry; the argument is not used (the context comes through helper_watchdog_attach).
DWORD WINAPI helper_watchdog_main(LPVOID arg);
