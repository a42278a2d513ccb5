// Runs the built ravlo-cli as a child process and captures what it writes, byte for byte.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakeapp {

// Path of the built ravlo-cli.
std::string cliPath();

struct RunOptions {
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string stdinData;   // written to standard input, which is then closed
    std::string stdoutPath;  // when set, standard output goes to this file (e.g. "/dev/full")
    std::string cwd;         // working directory, default the test's
    std::string program;     // default cliPath()
    std::string argv0;       // default the program path
    std::chrono::milliseconds limit{20000};  // killed with SIGKILL after this long
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;   // exit status, -1 when ended by a signal
    int signal = 0;    // the signal that ended it, 0 when it exited
    bool timedOut = false;
};

// A running ravlo-cli whose standard output and error are collected in the background.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const RunOptions& options = {});
    ~CliProcess();  // kills the process if still running
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void writeStdin(const std::string& data);
    void closeStdin();
    // Waits until standard output holds `text` (true) or the time passes (false).
    bool waitForStdout(const std::string& text, std::chrono::milliseconds limit);
    std::string stdoutSoFar() const;
    std::string stderrSoFar() const;
    int pid() const;
    // Waits for the end (killing it at the run's limit) and returns everything it wrote.
    RunResult wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts ravlo-cli with `args`, feeds `stdinData`, and waits for it to end.
RunResult runCli(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace fakeapp
