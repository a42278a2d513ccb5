// Runs the built ravlo-cli on a pseudo-terminal, as a user's shell would (every signal at its
// default): standard input and standard output on the terminal (standard output optionally to a
// file or a broken pipe), standard error on a
// pipe of its own so that notices can be told from the remote output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace clishell {

struct PtyOptions {
    unsigned short cols = 100, rows = 40;
    std::string stdoutPath;  // when set, standard output goes to this file instead
    bool stdoutBrokenPipe = false;  // standard output is a pipe whose reader has gone
    std::string program;     // default: the built ravlo-cli
    std::chrono::milliseconds limit{20000};  // killed after this long
    // Off: nothing reads the terminal in the background; the caller reads terminal() itself.
    bool collect = true;
    // Resource limits set (soft and hard) just before the program starts.
    std::vector<std::pair<int, rlim_t>> limits;
    // Signals the program starts with ignored (as under nohup).
    std::vector<int> ignored;
    // Variables set in the program's environment, over the inherited ones.
    std::vector<std::pair<std::string, std::string>> env;
    // Runs the program as this user (and its group of the same number).
    std::optional<uid_t> user;
    // As a job of a job-control shell: the program gets a process group of its own in the
    // terminal's foreground, under a session leader that waits for it and ends as it ended, so
    // that a stop signal stops it (the group is not orphaned).
    bool jobControl = false;
};

class PtyCli {
public:
    PtyCli(const std::vector<std::string>& args, const PtyOptions& options = {});
    ~PtyCli();  // kills the process if it still runs
    PtyCli(const PtyCli&) = delete;
    PtyCli& operator=(const PtyCli&) = delete;

    // Writes to the terminal, as typed keys.
    void type(const std::string& bytes);
    // Sets the window size; the kernel signals the change when the size differs.
    void resize(unsigned short cols, unsigned short rows);
    // Sends SIGWINCH by hand (for a "change" to the same size).
    void signalWindowChange();

    // Waits until the terminal has shown `text`; false when the time passes.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    std::string output() const;  // everything shown on the terminal so far
    std::string errors() const;  // everything written to standard error so far

    // The terminal's settings as they are now.
    termios settings() const;
    // The settings when the terminal was made, before the program started.
    const termios& initialSettings() const { return initial_; }

    // Waits for the end (killing the program at the limit); the exit status, -1 after a signal.
    int wait();
    bool timedOut() const;
    int signal() const;  // the signal that ended the program, 0 when it exited
    int pid() const;     // the program's process (under the session leader with jobControl)
    // Waits until the program is stopped (true) or the time passes.
    bool waitStopped(std::chrono::milliseconds limit) const;
    // The terminal's controlling side (for callers that read it themselves).
    int terminal() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    termios initial_{};
};

// Field by field: flags, control characters and speeds.
bool sameSettings(const termios& a, const termios& b);

}  // namespace clishell
