/*
 * Checks the line a helper process writes to standard error when it ends, and the status it
 * returns after a failed connect. Each scenario runs in a forked child, since the recorded reason
 * and the written-once flag last for the life of a process. The parent collects the child's output
 * until end of file and then checks its exit status.
 */
#include "exit_report.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs `body` in a child process with standard error on a pipe (the exit-reason slot and the
// once-flag are process-wide) and returns what it wrote.
template <class Body>
std::string in_child(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        body();
        // Leaves without running exit handlers or flushing stdio buffers inherited from the
        // parent, so test output is not printed twice.
        _exit(0);
    }
    // The parent's own copy of the write end has to go, or the read loop below would never see end
    // of file.
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe; a child blocked on a full pipe could otherwise never
    // exit.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

}  // namespace

TEST(ExitReport, FirstReasonWinsAndTheLineIsWrittenOnce) {
    EXPECT_EQ(in_child([] {
                  helper_record_exit_reason("parent-gone");
                  helper_record_exit_reason("close-event");
                  helper_report_exit();
                  helper_report_exit();
              }),
              "RAVLO-HELPER-EXIT parent-gone\n");
}

TEST(ExitReport, NoReasonReadsRemoteDisconnect) {
    EXPECT_EQ(in_child([] { helper_report_exit(); }), "RAVLO-HELPER-EXIT remote-disconnect\n");
}

TEST(ExitReport, TwoThreadsRacingWriteOneLine) {
    for (int round = 0; round < 20; ++round) {
        const std::string out = in_child([] {
            // Both threads spin on this flag so that they reach the recording at nearly the same
            // time, not in order of their creation.
            std::atomic<bool> go{false};
            auto racer = [&](const char* reason) {
                while (!go.load()) {
                }
                helper_record_exit_reason(reason);
                helper_report_exit();
            };
            std::thread a(racer, "stdin-eof");
            std::thread b(racer, "parent-gone");
            go.store(true);
            a.join();
            b.join();
        });
        EXPECT_TRUE(out == "RAVLO-HELPER-EXIT stdin-eof\n" || out == "RAVLO-HELPER-EXIT parent-gone\n") << out;
    }
}

#include "certificate.h"
#include "session_status.h"

TEST(ConnectFailure, StatusAndExitLineFollowTheFailure) {
    // A status of 0x00010100 would reach the parent process as 0, its low eight bits, so 1 is
    // expected instead. A reason recorded earlier outranks the rejected certificate and the error
    // code, and gives status 0.
    struct {
        const char* name;
        const char* recorded;  // reason recorded before the failure, or none
        bool rejected;         // a certificate was refused
        uint32_t last_error;
        int status;  // what main returns; the process status keeps its low eight bits
        std::string line;
    } cases[] = {
        {"refused connection", nullptr, false, 0x0002000D, 0x0002000D, "RAVLO-HELPER-EXIT connect-failed:0x0002000D\n"},
        {"failed pre-connect", nullptr, false, 0x00020001, 0x00020001, "RAVLO-HELPER-EXIT connect-failed:0x00020001\n"},
        {"low byte zero is not success", nullptr, false, 0x00010100, 1, "RAVLO-HELPER-EXIT connect-failed:0x00010100\n"},
        {"no error code", nullptr, false, 0, 1, ""},
        {"rejected certificate", nullptr, true, 0x00020008, 5, ""},
        {"watchdog aborted the connect", "parent-gone", true, 0x0002000D, 0, "RAVLO-HELPER-EXIT parent-gone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = in_child([&] {
            if (c.recorded) helper_record_exit_reason(c.recorded);
            // Set in the child only, so one case cannot leak into the next.
            certificate_rejected = c.rejected;
            const int status = helper_connect_failure_status(c.last_error);
            // The full status is compared inside the child because an exit status would carry only
            // eight bits of it: 0x0002000D would arrive as 13.
            _exit(status == c.status ? 0 : 1);
        });
        EXPECT_EQ(out, c.line);
    }
}
