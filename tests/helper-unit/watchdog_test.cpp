#include "watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The watchdog's forced exit, with the main thread blocked in a stdio read of standard input
// (so it holds that stream's lock for good) and standard input kept open by another process.
TEST(Watchdog, ForcedExitEndsAnOrphanWhoseMainThreadHoldsTheInputStream) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to this process
    int in[2], err[2], ready[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(ready), 0);

    const pid_t parent = fork();
    if (parent == 0) {
        if (fork() == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(in[1]);
            close(err[0]);
            close(ready[0]);
            helper_note_parent();
            std::thread([] { helper_watchdog_main(nullptr); }).detach();
            const pid_t self = getpid();
            (void)!write(ready[1], &self, sizeof self);
            fgetc(stdin);  // nothing ever comes
            _exit(99);
        }
        for (;;) pause();
    }
    close(in[0]);
    close(err[1]);
    close(ready[1]);
    pid_t orphan = -1;
    ASSERT_EQ(read(ready[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);

    // About one second to notice, three of grace, then the forced exit.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (waitpid(orphan, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = std::chrono::steady_clock::now() < deadline;
    if (!ended) {
        kill(orphan, SIGKILL);
        waitpid(orphan, nullptr, 0);
    }
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(err[0]);
    close(in[1]);
    close(ready[0]);
    prctl(PR_SET_CHILD_SUBREAPER, 0);

    ASSERT_TRUE(ended) << "the orphan is still alive; it wrote: " << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "RAVLO-HELPER-EXIT parent-gone\n");
}

// The watchdog's test of standard input, on the kinds of stream a parent gives: a pipe, or one
// end of a socket pair (libuv-style parents), each open, closed or shut down, empty or not.
TEST(Watchdog, StandardInputHasEndedOnlyWhenHungUpWithNothingLeftToRead) {
    enum class peer { open, closes, shuts_down };
    const struct {
        const char* name;
        bool socket;
        peer writer;
        const char* pending;
        bool ended;
    } cases[] = {
        {"pipe, writer open", false, peer::open, "", false},
        {"pipe, writer closed", false, peer::closes, "", true},
        {"pipe, writer closed, bytes left", false, peer::closes, "ab", false},
        {"socket, peer open", true, peer::open, "", false},
        {"socket, peer open, bytes waiting", true, peer::open, "ab", false},
        {"socket, peer closed", true, peer::closes, "", true},
        {"socket, peer closed, bytes left", true, peer::closes, "ab", false},
        {"socket, peer shut down writing", true, peer::shuts_down, "", true},
        {"socket, peer shut down writing, bytes left", true, peer::shuts_down, "ab", false},
    };
    const int saved = dup(STDIN_FILENO);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
        const ssize_t pending = static_cast<ssize_t>(strlen(c.pending));
        ASSERT_EQ(write(fds[1], c.pending, static_cast<size_t>(pending)), pending);
        if (c.writer == peer::closes) close(fds[1]);
        if (c.writer == peer::shuts_down) shutdown(fds[1], SHUT_WR);
        dup2(fds[0], STDIN_FILENO);
        EXPECT_EQ(helper_stdin_hung_up(), c.ended);
        dup2(saved, STDIN_FILENO);
        close(fds[0]);
        if (c.writer != peer::closes) close(fds[1]);
    }
    close(saved);
}
