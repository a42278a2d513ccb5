// The program path: the name the program was started under, made absolute, with links kept.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "datadir/datadir.h"
#include "temp_tree.h"

// Checks ProgramPath in two ways: inside this process, against a small tree of links with PATH and
// the working directory changed, and from outside, by starting the probe program and comparing
// what it prints. The fixture saves both process-wide settings before a test changes them and puts
// them back afterwards, so one test's search path cannot leak into the next. For the outside
// check, runProbe builds the child's environment, starts it by path or by PATH search, and
// collects its output through a pipe.
extern char** environ;

namespace datadir {
namespace {

class ProgramPathTest : public testing::Test {
protected:
    void SetUp() override {
        self = std::filesystem::canonical("/proc/self/exe").string();
        // bin/tool is this test program through a link; other/tool is some other program.
        tree.add({"bin/tool -> " + self, "other/tool=#!/bin/sh\n", "empty/", "linkbin -> bin", "dir/tool/"});
        // Execute permission makes other/tool a real candidate in a PATH search, so skipping it
        // must rest on its being another program.
        std::filesystem::permissions(tree.at("@/other/tool"), std::filesystem::perms::owner_all);
        ASSERT_NE(::getcwd(savedCwd, sizeof savedCwd), nullptr);
        if (const char* p = std::getenv("PATH")) savedPath = p;
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(savedCwd), 0);
        if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
        else ::unsetenv("PATH");
    }
    // Compares file identity, so a link to the test program counts as well. The error_code
    // overload makes a missing path give false instead of throwing, and the leading slash is
    // checked apart because a relative path could also be equivalent.
    bool isSelf(const std::string& path) {
        std::error_code ec;
        return !path.empty() && path[0] == '/' && std::filesystem::equivalent(path, self, ec);
    }

    TempTree tree;
    std::string self;
    char savedCwd[4096];
    // Empty means PATH was unset, which TearDown must restore differently from a PATH set to
    // nothing.
    std::optional<std::string> savedPath;
};

TEST_F(ProgramPathTest, NameWithASlash) {
    EXPECT_EQ(ProgramPath(tree.at("@/bin/tool").c_str()), tree.at("@/bin/tool"));
    // The dot-dot and the doubled slash are folded away, yet linkbin stays as written and is not
    // resolved to bin.
    EXPECT_EQ(ProgramPath(tree.at("@/bin/../linkbin//tool").c_str()), tree.at("@/linkbin/tool"));
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    EXPECT_EQ(ProgramPath("bin/tool"), tree.at("@/bin/tool"));
    EXPECT_EQ(ProgramPath("./linkbin/tool"), tree.at("@/linkbin/tool"));
}

TEST_F(ProgramPathTest, NameLookedUpInPath) {
    // Other programs of the same name and folders are passed over.
    ::setenv("PATH", tree.at("@/other:@/dir:@/missing:@/linkbin:@/bin").c_str(), 1);
    // The first three elements hold another program, a folder and nothing, so linkbin is the first
    // match; bin leads to the same file but comes later.
    EXPECT_EQ(ProgramPath("tool"), tree.at("@/linkbin/tool"));
    // An empty element is the working directory.
    ASSERT_EQ(::chdir(tree.at("@/bin").c_str()), 0);
    ::setenv("PATH", tree.at("@/empty::@/other").c_str(), 1);
    EXPECT_EQ(ProgramPath("tool"), tree.at("@/bin/tool"));
}

TEST_F(ProgramPathTest, FallsBackWhenTheNameGivesNothing) {
    ::setenv("PATH", tree.at("@/other").c_str(), 1);
    // In turn: a name PATH finds only as another program, one with a leading dash, an empty one,
    // and a path that does not exist.
    for (const char* name : {"tool", "-bash", "", "/nonexistent/ravlo-cli"}) {
        const std::string got = ProgramPath(name);
        EXPECT_TRUE(isSelf(got)) << name << " gave " << got;
        EXPECT_NE(got, tree.at("@/other/tool"));
    }
    // A path that exists is still refused when it leads to a different program.
    EXPECT_TRUE(isSelf(ProgramPath(tree.at("@/other/tool").c_str())));
    EXPECT_TRUE(isSelf(ProgramPath(nullptr)));
}

TEST_F(ProgramPathTest, ResolveKeepsTheLinkFolderAsProgramDirectory) {
    Options options;
    // Only the folder's links may be resolved by Resolve. Following bin/tool itself would end in
    // the folder of the test binary.
    options.Executable = ProgramPath(tree.at("@/linkbin/tool").c_str());
    options.Flag = tree.root() + "/data";
    auto [got, err] = Resolve(options);
    ASSERT_EQ(err, nullptr) << errs::text(err);
    EXPECT_EQ(got.ExecutableDir, tree.at("@/bin"));  // the link's folder, its own link resolved
}

// Starts the probe and returns its standard output; the run is limited to ten seconds.
std::string runProbe(const std::string& file, const std::string& argv0, const std::string& pathValue,
                     const std::string& flag, bool searchPath) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The new PATH goes in first and the inherited one is skipped, so the child sees exactly one.
    std::vector<std::string> env{"PATH=" + pathValue};
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    }
    // The pointers are taken only once env is complete, because growing the vector can move the
    // strings.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = argv0, a1 = flag;
    char* argv[] = {a0.data(), a1.data(), nullptr};
    pid_t pid = 0;
    int rc;
    if (searchPath) {
        // posix_spawnp searches the PATH of this process.
        const char* old = std::getenv("PATH");
        // Copied, because the setenv below may invalidate the pointer getenv returned.
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("PATH", pathValue.c_str(), 1);
        rc = ::posix_spawnp(&pid, file.c_str(), &actions, nullptr, argv, envp.data());
        if (saved) ::setenv("PATH", saved->c_str(), 1);
        else ::unsetenv("PATH");
    } else {
        rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, envp.data());
    }
    // The parent must also close its write end, or read would never report end of output after the
    // child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return "spawn failed";
    }
    std::string output;
    // Fixed once, so a child that keeps printing cannot extend its time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // Checking the remaining time first also keeps a negative timeout from poll, which would
        // wait without limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            output += "<timed out>";
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

// The expected texts are the probe's three lines: the path from argv[0], the path found without
// it, and the directory from Resolve. A start through linkbin therefore shows linkbin twice and
// then bin.
TEST(ProgramPathProcess, StartedThroughALinkAndThroughPath) {
    TempTree tree;
    tree.add({"bin/ravlo-cli -> " + std::string(DATADIR_PROBE), "linkbin -> bin", "data/"});
    const std::string flag = tree.at("@/data");
    // Found in PATH, as a shell starts it.
    EXPECT_EQ(runProbe("ravlo-cli", "ravlo-cli", tree.at("@/empty:@/linkbin"), flag, true),
              tree.at("@/linkbin/ravlo-cli\n@/linkbin/ravlo-cli\n@/bin\n"));
    // Started by its full path through a link.
    EXPECT_EQ(runProbe(tree.at("@/bin/ravlo-cli"), tree.at("@/bin/ravlo-cli"), "/usr/bin", flag, false),
              tree.at("@/bin/ravlo-cli\n@/bin/ravlo-cli\n@/bin\n"));
    // Started with a name that is not its path: the name the kernel ran still tells.
    EXPECT_EQ(runProbe(tree.at("@/linkbin/ravlo-cli"), "ravlo", "/usr/bin", flag, false),
              tree.at("@/linkbin/ravlo-cli\n@/linkbin/ravlo-cli\n@/bin\n"));
}

}  // namespace
}  // namespace datadir
