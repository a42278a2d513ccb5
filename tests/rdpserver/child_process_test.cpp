// ChildProcess against real programs (sh, head): pipes, lines, raw output, exit and signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>

#include "child_process.h"

namespace ravlo::testing {
namespace {

using namespace std::chrono_literals;

// Only the first field, the argument list, is filled. The four empty braces stand for the
// remaining fields, which tests then set by name where they need them.
ChildOptions Shell(const std::string& script) { return ChildOptions{{"sh", "-c", script}, {}, {}, {}, {}}; }

TEST(ChildProcess, CarriesStdinToStdoutAndKeepsStderrApart) {
    // ${HOME-unset} prints the fallback only when HOME does not exist at all; an empty HOME would
    // give "set-". The expected "set-unset" therefore shows that the variable was removed, not
    // blanked.
    ChildOptions options = Shell("echo \"$RAVLO_CHILD_A-${HOME-unset}\"; pwd; echo oops >&2; cat");
    options.set_env = {{"RAVLO_CHILD_A", "set"}};
    options.unset_env = {"HOME"};
    options.working_dir = "/";
    ChildProcess child(options);
    EXPECT_EQ(child.ReadLine(Stream::kStdout, 5s), "set-unset");
    EXPECT_EQ(child.ReadLine(Stream::kStdout, 5s), "/");
    EXPECT_EQ(child.ReadLine(Stream::kStderr, 5s), "oops");
    ASSERT_TRUE(child.WriteLine("echoed back"));
    EXPECT_EQ(child.WaitForLinePrefix(Stream::kStdout, "echoed", 5s), "echoed back");
    // cat runs until its input ends, so without this the Wait below would use up its five seconds.
    child.CloseStdin();
    const std::optional<ExitStatus> status = child.Wait(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->ToString(), "exit 0");
    // Lines that ReadLine already returned still count as seen, and "oops" must be missing because
    // it went to stderr.
    EXPECT_EQ(child.LinesSeen(Stream::kStdout), (std::vector<std::string>{"set-unset", "/", "echoed back"}));
    EXPECT_FALSE(child.ReadLine(Stream::kStdout, 1s));
}

TEST(ChildProcess, WaitForLineSkipsToTheMatchAndReturnsAnUnterminatedLastLine) {
    ChildProcess child(Shell("printf 'one\\ntwo\\nthree'"));
    EXPECT_EQ(child.WaitForLine(Stream::kStdout, [](const std::string& l) { return l == "two"; }, 5s), "two");
    EXPECT_EQ(child.ReadLine(Stream::kStdout, 5s), "three");
    EXPECT_FALSE(child.ReadLine(Stream::kStdout, 200ms));
    EXPECT_TRUE(child.Ended(Stream::kStdout));
}

TEST(ChildProcess, ReportsExitCodesSignalsAndTimeOuts) {
    ChildProcess exits(Shell("exit 7"));
    EXPECT_EQ(exits.Wait(5s)->ToString(), "exit 7");

    // sleep runs without a shell around it, so the signal sent below reaches the sleeping process
    // itself.
    ChildProcess sleeps({{"sleep", "30"}, {}, {}, {}, {}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleeps.Wait(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(sleeps.Running());
    ASSERT_TRUE(sleeps.Signal(SIGTERM));
    EXPECT_EQ(sleeps.Wait(5s)->ToString(), "signal 15");
    EXPECT_FALSE(sleeps.Running());
    // Kill on a child that has already ended must return the first result, signal 15, not signal
    // 9.
    EXPECT_EQ(sleeps.Kill().ToString(), "signal 15");
}

TEST(ChildProcess, DrainsLargeOutputIntoTheSinkWhileTheTestWaits) {
    std::atomic<std::size_t> sunk{0};
    ChildOptions options{{"head", "-c", "50000000", "/dev/zero"}, {}, {}, {}, {}};
    options.stdout_sink = [&sunk](std::string_view chunk) { sunk += chunk.size(); };
    ChildProcess child(options);
    ASSERT_TRUE(child.Wait(30s));
    // The predicate never accepts, so this step only lets the stream run to its end. The process
    // can exit while its last bytes are still in the pipe, and the totals below are exact only
    // after that.
    EXPECT_TRUE(child.WaitForOutput(Stream::kStdout, [](std::string_view) { return false; }, 5s) ||
                child.Ended(Stream::kStdout));
    EXPECT_EQ(sunk.load(), 50000000u);
    EXPECT_EQ(child.TotalBytes(Stream::kStdout), 50000000u);
    // Bytes handed to the sink are counted in TotalBytes but not kept for TakeOutput.
    EXPECT_TRUE(child.TakeOutput(Stream::kStdout).empty());
}

TEST(ChildProcess, RawOutputCanBeAwaitedAndTaken) {
    // The pause splits the output, so the predicate can first see three bytes and must be asked
    // again when six are there.
    ChildProcess child(Shell("printf 'abc'; sleep 0.2; printf 'def'"));
    EXPECT_TRUE(child.WaitForOutput(Stream::kStdout, [](std::string_view s) { return s.size() >= 6; }, 5s));
    EXPECT_EQ(child.TakeOutput(Stream::kStdout), "abcdef");
    EXPECT_EQ(child.TakeOutput(Stream::kStdout), "");
}

TEST(ChildProcess, WritesToAGoneChildFailAndTheChildStartsWithDefaultSigpipe) {
    // Bit 13 of SigIgn (0x1000) is SIGPIPE; the test process ignores it, the child must not.
    ChildProcess probe(Shell("grep SigIgn /proc/self/status"));
    const std::optional<std::string> line = probe.ReadLine(Stream::kStdout, 5s);
    ASSERT_TRUE(line);
    // The label "SigIgn:" contains no character from 0-9 or a-f, so the first match is the start
    // of the hexadecimal mask.
    const unsigned long long ignored = std::stoull(line->substr(line->find_first_of("0123456789abcdef")), nullptr, 16);
    EXPECT_EQ(ignored & 0x1000u, 0u) << *line;

    ChildProcess gone(Shell("exec 0<&-; exit 0"));
    ASSERT_TRUE(gone.Wait(5s));
    // The reader is gone, so the write has to return false; a SIGPIPE with its default action
    // would end the test program instead.
    EXPECT_FALSE(gone.Write(std::string(1 << 20, 'x')));
}

TEST(ChildProcess, WritesToAChildThatDoesNotReadGiveUpAtTheTimeLimit) {
    ChildProcess child({{"sleep", "30"}, {}, {}, {}, {}});
    const auto start = std::chrono::steady_clock::now();
    // One MiB is more than a pipe holds by default, so the write blocks once the pipe is full and
    // only the time limit can end it.
    EXPECT_FALSE(child.Write(std::string(1 << 20, 'x'), 300ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

TEST(ChildProcess, ThrowsWhenTheProgramCannotStart) {
    EXPECT_THROW(ChildProcess({{"/nonexistent/ravlo-program"}, {}, {}, {}, {}}), std::runtime_error);
    // Default options name no program at all, which must fail in the constructor just like a path
    // that does not exist.
    EXPECT_THROW(ChildProcess(ChildOptions{}), std::runtime_error);
}

}  // namespace
}  // namespace ravlo::testing
