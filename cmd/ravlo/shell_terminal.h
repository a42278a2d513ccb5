// Raw mode of the shell's terminal, held so that every way out gives the terminal back: the
// normal unwind, an exception that ends the process (restoreRawTerminal, from the terminate
// handler), and the signals that end or stop the process from outside. Raw mode turns the
// interrupt, quit and suspend keys into bytes for the remote shell, so `kill`, `timeout` or a
// closed terminal window are the only ways to end a stalled session.
//
// While one is alive, each signal whose default action ends the process and that is at its
// default disposition is caught: the handler writes the saved settings back and then ends the
// process by that same signal at its default disposition, so the status a parent sees does not
// change. SIGTSTP from outside gives the terminal back before the process stops and sets raw mode
// again once it continues. Signals ignored on entry stay ignored (SIGHUP under nohup); the
// previous dispositions come back when it ends. Everything the handlers do is async-signal-safe.
#pragma once

#include <termios.h>

#include "errs/errs.h"

namespace ravlo {

class rawTerminal {
public:
    // `saved`: the settings of `fd` from before; the terminal is not changed yet. One at a time.
    rawTerminal(int fd, const termios& saved);
    // Writes `saved` back at once if raw mode was set (neither waiting for pending output nor
    // discarding pending input), then puts the previous dispositions back.
    ~rawTerminal();
    rawTerminal(const rawTerminal&) = delete;
    rawTerminal& operator=(const rawTerminal&) = delete;

    // Switches the terminal to raw mode at once.
    errs::error enter();
};

// Writes the saved settings back if a rawTerminal holds the terminal raw, at most once.
// Async-signal-safe; for the ways out that skip the unwind.
void restoreRawTerminal() noexcept;

}  // namespace ravlo
