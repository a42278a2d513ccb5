// The frame of a run: global options, the usage text, the handshake file, dispatch and exit
// lines, checked byte for byte on the built ravlo-cli.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakeapp.h"
#include "runcli.h"
#include "usage_text.h"

using fakeapp::FakeApp;
using fakeapp::RunOptions;
using fakeapp::runCli;

namespace {

// Display columns: the CJK characters and full-width punctuation of the text (three-byte UTF-8
// from U+3000 on) count two; everything else, the em dash and the middle dot included, one.
size_t displayWidth(const std::string& s) {
    // The lead byte alone gives the length of a character, so s must be valid UTF-8 that starts
    // and ends on character boundaries.
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // U+3000 is E3 80 80 in UTF-8, so a three-byte character counts two columns from lead byte
        // 0xE3 on. The em dash (E2 80 94) stays below that, and the middle dot (C2 B7) has only
        // two bytes.
        width += len == 3 && b >= 0xE3 ? 2 : 1;
        i += len;
    }
    return width;
}

// Keeps every run away from the user's real data directory.
RunOptions isolated(const std::string& dataDir) {
    RunOptions o;
    o.env = {{"RAVLO_DATA_DIR", dataDir}};
    return o;
}

}  // namespace

TEST(Usage, ExactText) {
    // The size and the newline count pin the expected text itself; the comparisons further down
    // only show that the program prints the same as kUsage.
    ASSERT_EQ(kUsage.size(), 1357u);
    EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 24);
    // Descriptions of the two-column lines start after 44 display columns.
    std::vector<std::string> lines;
    // Each newline closes one entry, so line n of the text is lines[n - 1]. Text after the last
    // newline would be dropped.
    for (size_t at = 0, nl; (nl = kUsage.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(kUsage.substr(at, nl - at));
    }
    for (int n : {7, 8, 9, 10, 11, 12, 13, 14, 17, 18}) {
        const std::string& line = lines[static_cast<size_t>(n - 1)];
        // The search starts at byte 2 so that a two-space indent is not taken for the gap between
        // the columns.
        const size_t gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos) << n;
        const size_t start = line.find_first_not_of(' ', gap);
        // start is a byte offset, but alignment is a matter of columns: a CJK character takes
        // three bytes and two columns. The part before start is therefore measured with
        // displayWidth.
        EXPECT_EQ(displayWidth(line.substr(0, start)), 44u) << n;
    }
    EXPECT_EQ(lines[15].find_first_not_of(' '), 44u);

    FakeApp app;
    auto help = runCli({"--help"}, isolated(app.dataDir()));
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    // After the command word, help puts up with extra words and even an unknown flag, while
    // --bogus among the global options is refused in the table below.
    auto command = runCli(app.args({"help", "extra", "--bogus"}));
    EXPECT_EQ(command.out, kUsage);
    EXPECT_EQ(command.err, "");
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(app.requestCount(), 0u);
}

// The rows fix the order of the checks. All global flags up to the command word are parsed first,
// so --help does not hide a later --bogus. Then --help and a missing command are settled without
// the handshake file. Only after that is the file loaded, and the command word is looked up last:
// a missing file together with the unknown command nope gives status 3, not the usage error.
TEST(GlobalOptions, Table) {
    FakeApp app;
    const std::string hs = app.handshakePath();
    // The program adds /cli.json to a data directory, so --data-dir with the nowhere directory
    // ends at this same path and shares the expected line with the --handshake rows.
    const std::string missing = app.dataDir() + "/nowhere/cli.json";
    const std::string missingLine =
        "ravlo-cli: handshake file is missing or invalid: open " + missing + ": no such file or directory\n";
    // A usage error is a reason line followed by the whole usage text, on stderr. A run without a
    // command prints the usage text there with no reason line.
    auto usageErr = [](const std::string& line) { return "ravlo: " + line + "\n" + kUsage; };
    // --timeout refuses 0 and -5s although parseDuration accepts both, so the option itself
    // demands a value above zero. Its message quotes the whole argument in the = form
    // (--timeout=0) but only the value in the two-word form (0). A relative --data-dir is an error
    // only without --handshake; with one, before or after it, the directory is not checked.
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{}, "", kUsage, 1},
        {{"--json"}, "", kUsage, 1},
        {{"--handshake", missing}, "", kUsage, 1},
        {{""}, "", kUsage, 1},
        {{"--help"}, kUsage, "", 0},
        {{"-h", "status"}, kUsage, "", 0},
        {{"--handshake", missing, "--help", "nope"}, kUsage, "", 0},
        {{"--help", "--bogus"}, "", usageErr("unknown global flag \"--bogus\""), 1},
        {{"--bogus", "--help"}, "", usageErr("unknown global flag \"--bogus\""), 1},
        {{"-"}, "", usageErr("unknown global flag \"-\""), 1},
        {{"--json=1", "help"}, "", usageErr("unknown global flag \"--json=1\""), 1},
        {{"--help=yes"}, "", usageErr("unknown global flag \"--help=yes\""), 1},
        {{"--handshake"}, "", usageErr("--handshake requires a path"), 1},
        {{"--handshake="}, "", usageErr("handshake path must not be empty"), 1},
        {{"--handshake", "", "help"}, "", usageErr("handshake path must not be empty"), 1},
        {{"--timeout"}, "", usageErr("--timeout requires a duration"), 1},
        {{"--timeout", "abc", "help"}, "", usageErr("invalid --timeout \"abc\""), 1},
        {{"--timeout=abc", "help"}, "", usageErr("invalid --timeout \"--timeout=abc\""), 1},
        {{"--timeout", "0", "help"}, "", usageErr("invalid --timeout \"0\""), 1},
        {{"--timeout=0", "help"}, "", usageErr("invalid --timeout \"--timeout=0\""), 1},
        {{"--timeout", "-5s"}, "", usageErr("invalid --timeout \"-5s\""), 1},
        {{"--timeout", "60"}, "", usageErr("invalid --timeout \"60\""), 1},
        {{"--timeout", "9223372036854775808ns9223372036854775808ns5s", "help"}, "",
         usageErr("invalid --timeout \"9223372036854775808ns9223372036854775808ns5s\""), 1},
        {{"--timeout", "1ns", "--handshake", hs, "help"}, kUsage, "", 0},
        {{"--timeout=1h30m", "--handshake=" + hs, "help"}, kUsage, "", 0},
        {{"--data-dir"}, "", usageErr("--data-dir requires a path"), 1},
        {{"--data-dir", "relative", "help"}, "",
         usageErr("resolve data directory: data directory must be absolute: relative"), 1},
        {{"--data-dir=/", "help"}, "",
         usageErr("resolve data directory: data directory points at a protected location: /"), 1},
        {{"--data-dir", app.dataDir(), "help"}, kUsage, "", 0},
        {{"--data-dir=" + app.dataDir() + "/nowhere", "help"}, "",
         missingLine, 3},
        {{"--data-dir=", "help"}, kUsage, "", 0},  // empty: the default (RAVLO_DATA_DIR) stays
        {{"--handshake", hs, "--data-dir", "relative", "help"}, kUsage, "", 0},
        {{"--data-dir", "relative", "--handshake", hs, "help"}, kUsage, "", 0},
        {{"--handshake", missing, "--handshake", hs, "help"}, kUsage, "", 0},  // the later one counts
        {{"--handshake", missing, "help"}, "", missingLine, 3},
        {{"--handshake", missing, "nope"}, "", missingLine, 3},
        {{"--handshake", hs, "--"}, "", usageErr("unknown command \"--\""), 1},
        {{"--handshake", hs, "Status"}, "", usageErr("unknown command \"Status\""), 1},
        {{"--handshake", hs, "--json", "ne\tw"}, "", usageErr("unknown command \"ne\\tw\""), 1},
        {{"--handshake", hs, "help", "--json"}, kUsage, "", 0},
    };
    for (const auto& c : cases) {
        std::string label;
        // The brackets keep an empty argument visible in a failure message: an empty path shows as
        // [--handshake] [] [help].
        for (const auto& a : c.args) label += "[" + a + "] ";
        // RAVLO_DATA_DIR names a directory with a usable handshake, so a row fails for its own
        // arguments and not for the surroundings.
        auto r = runCli(c.args, isolated(app.dataDir()));
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, c.status) << label;
    }
    // Even the rows that load a valid handshake send nothing, as they end in help or in an unknown
    // command.
    EXPECT_EQ(app.requestCount(), 0u);
}

// The variable is checked before anything else is done, so --help and an empty command line fail
// too.
TEST(GlobalOptions, BadDataDirEnvironmentFailsEveryRun) {
    FakeApp app;
    const std::string line =
        "ravlo: resolve data directory: data directory must be absolute: rel/dir\n" + kUsage;
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, app.args({"help"}), {}}) {
        RunOptions o;
        // The blanks around the value are trimmed before the check: the expected line names
        // rel/dir without them.
        o.env = {{"RAVLO_DATA_DIR", " rel/dir "}};
        auto r = runCli(args, o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(GlobalOptions, DefaultDataDirectoryHoldsTheHandshake) {
    FakeApp app;
    // With neither --handshake nor --data-dir, the file can only be found through RAVLO_DATA_DIR.
    // Status 0 shows that it was, since help as a command needs a valid handshake.
    auto r = runCli({"help"}, isolated(app.dataDir()));
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.status, 0);
    // Unset: the user's configuration directory, here a fresh one.
    RunOptions o;
    // HOME points into the test's directory as well, so a lookup through it cannot reach the
    // user's own files. The path expected below is XDG_CONFIG_HOME plus /Ravlo/cli.json, which
    // does not exist, hence status 3.
    o.env = {{"RAVLO_DATA_DIR", std::nullopt}, {"XDG_CONFIG_HOME", app.dataDir() + "/config"},
             {"HOME", app.dataDir()}};
    r = runCli({"help"}, o);
    EXPECT_EQ(r.err, "ravlo-cli: handshake file is missing or invalid: open " + app.dataDir() +
                         "/config/Ravlo/cli.json: no such file or directory\n");
    EXPECT_EQ(r.status, 3);
}

// Decoding comes first, then the version, so version 2 with port 0 is reported for its version.
// Missing fields and null count as zero or empty: {} has version 0. Keys match in any case and
// unknown keys are ignored, but pid is a known field and must not be a string. Only white space
// may surround the object.
TEST(Handshake, FileChecks) {
    FakeApp app;
    const std::string prefix = "ravlo-cli: handshake file is missing or invalid: ";
    struct Case {
        std::string content;
        std::string reason;  // empty: accepted; ending in "…" : a prefix
    } cases[] = {
        {"", "cliapi: decode handshake: …"},
        {"   \n", "cliapi: decode handshake: …"},
        {"{}", "cliapi: handshake version 0 is not supported"},
        {"null", "cliapi: handshake version 0 is not supported"},
        {R"({"version":2,"port":0,"token":"t"})", "cliapi: handshake version 2 is not supported"},
        {R"({"version":-1,"port":80,"token":"t"})", "cliapi: handshake version -1 is not supported"},
        {R"({"version":1,"port":0,"token":"t"})", "cliapi: handshake port is invalid"},
        {R"({"version":1,"port":-5,"token":"t"})", "cliapi: handshake port is invalid"},
        {R"({"version":1,"port":65536,"token":"t"})", "cliapi: handshake port is invalid"},
        {R"({"version":1,"port":1,"token":""})", "cliapi: handshake token is empty"},
        {R"({"version":1,"port":1})", "cliapi: handshake token is empty"},
        {R"({"version":1,"port":1,"token":null})", "cliapi: handshake token is empty"},
        {R"({"version":1,"port":"80","token":"t"})", "cliapi: decode handshake: …"},
        {R"({"version":1.5,"port":80,"token":"t"})", "cliapi: decode handshake: …"},
        {R"({"version":1,"port":80,"token":7})", "cliapi: decode handshake: …"},
        {R"({"version":1,"port":80,"token":"t"} x)", "cliapi: decode handshake: …"},
        {R"({"version":1,"port":80,"token":"t"}{})", "cliapi: decode handshake: …"},
        {R"([1])", "cliapi: decode handshake: …"},
        {R"({"version":1,"port":1,"token":" "})", ""},
        {R"({"version":1,"port":65535,"token":"t","pid":"ignored?"})", "cliapi: decode handshake: …"},
        {R"({"version":1,"port":65535,"token":"t"})", ""},
        {R"( {"version":1,"port":80,"token":"t","pid":12,"extra":[true]} )", ""},
        {R"({"Version":1,"PORT":80,"Token":"t"})", ""},
    };
    for (const auto& c : cases) {
        app.writeHandshake(c.content);
        // Accepted rows name ports such as 80 where the fake application need not listen. That
        // does no harm, because help loads the file and sends no request.
        auto r = runCli(app.args({"help"}));
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << c.content << "\n" << r.err;
            EXPECT_EQ(r.out, kUsage) << c.content;
            continue;
        }
        EXPECT_EQ(r.status, 3) << c.content;
        EXPECT_EQ(r.out, "") << c.content;
        // The ellipsis is three bytes in UTF-8, so the ending is compared and cut off by
        // dots.size().
        const std::string dots = "…";
        if (c.reason.size() > dots.size() && c.reason.compare(c.reason.size() - dots.size(), dots.size(), dots) == 0) {
            const std::string want = prefix + c.reason.substr(0, c.reason.size() - dots.size());
            EXPECT_EQ(r.err.substr(0, want.size()), want) << c.content;
            // More than the closing newline must follow the prefix, so the line has to carry some
            // detail from the decoder; its wording is left open. The count after this keeps that
            // detail on one line.
            EXPECT_GT(r.err.size(), want.size() + 1) << c.content;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, prefix + c.reason + "\n") << c.content;
        }
    }
}

TEST(Handshake, PathThatIsADirectory) {
    FakeApp app;
    auto r = runCli({"--handshake", app.dataDir(), "help"});
    // The reason starts with read, where a missing file gives open: on Linux a directory can be
    // opened for reading, and it is the read that reports EISDIR.
    EXPECT_EQ(r.err, "ravlo-cli: handshake file is missing or invalid: read " + app.dataDir() + ": is a directory\n");
    EXPECT_EQ(r.status, 3);
}

// Files that never end or never answer: a FIFO nobody writes to, a link to an endless device and
// a regular file past the 64 MiB bound are refused at once, for every command.
TEST(Handshake, OnlyARegularFileWithinTheBoundIsRead) {
    FakeApp app;
    const std::string fifo = app.dataDir() + "/fifo", zero = app.dataDir() + "/zero", huge = app.dataDir() + "/huge";
    // A plain open of a FIFO for reading waits until a writer comes, and none does here, so the
    // file type has to be found out without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    std::ofstream(huge) << R"({"version":1,"port":80,"token":"t"})";
    // One byte too many: 64 * 1,048,576 + 1 = 67,108,865. The file starts with a valid handshake,
    // so a reader that looked only at its beginning would accept it.
    std::filesystem::resize_file(huge, 64u * 1024 * 1024 + 1);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "open " + fifo + ": not a regular file"},
        {zero, "open " + zero + ": not a regular file"},
        {huge, "read " + huge + ": file is larger than 64 MiB"},
    };
    RunOptions o;
    // Should the program hang on one of the paths, this ends the run and timedOut reports it.
    o.limit = std::chrono::seconds(10);
    for (const auto& [path, reason] : cases) {
        for (std::vector<std::string> command : {std::vector<std::string>{"help"}, {"completion", "bash"}}) {
            // Global options have to stand before the command word, so they go in at the front.
            command.insert(command.begin(), {"--handshake", path});
            auto r = runCli(command, o);
            EXPECT_FALSE(r.timedOut) << path;
            EXPECT_EQ(r.out, "") << path;
            EXPECT_EQ(r.err, "ravlo-cli: handshake file is missing or invalid: " + reason + "\n");
            EXPECT_EQ(r.status, 3) << path << " ended by signal " << r.signal;
        }
    }
}

// Running out of memory ends the run with a line and status 5, not an abort, also where the
// allocation fails inside the JSON reader: runs under an address-space limit that leaves no room
// for a large content file, or for the values of a handshake file that is one long list.
TEST(Output, OutOfMemoryEndsWithALine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
#endif
    FakeApp app;
    const std::string content = app.dataDir() + "/content", list = app.dataDir() + "/list.json";
    std::ofstream(content).close();
    std::filesystem::resize_file(content, 60u * 1024 * 1024);
    std::string zeros(20u * 1024 * 1024, '0');
    // Every odd position becomes a comma. The last index, 20,971,519, is odd, so the text ends in
    // a comma and the 0] written after it completes the list: 10,485,761 values in about 20 MiB,
    // well within the 64 MiB bound for the file.
    for (size_t i = 1; i < zeros.size(); i += 2) zeros[i] = ',';
    std::ofstream(list) << "[" << zeros << "0]";
    const std::vector<std::string> runs[] = {
        app.args({"sftp", "write", "s1", "/p", "--content-file", content}),
        {"--handshake", list, "help"},
    };
    RunOptions o;
    o.program = "/bin/sh";
    for (const auto& words : runs) {
        // ulimit -v counts in KiB, so 98304 is 96 MiB, and 60 MiB of content fits in once at most.
        // The shell gets the program as $0 and its arguments as $@. Through exec the program
        // replaces the shell, so the status and signal seen here are its own.
        std::vector<std::string> args{"-c", "ulimit -v 98304 && exec \"$0\" \"$@\"", fakeapp::cliPath()};
        args.insert(args.end(), words.begin(), words.end());
        auto r = runCli(args, o);
        EXPECT_EQ(r.out, "") << words.back();
        EXPECT_EQ(r.err, "ravlo: out of memory\n");
        EXPECT_EQ(r.status, 5) << words.back() << " ended by signal " << r.signal;
    }
    // help sends nothing anyway; for sftp write this shows that memory ran out before a request
    // went out.
    EXPECT_EQ(app.requestCount(), 0u);
}

// No file descriptor for the HTTP client's event reactor: one line naming the cause, status 5.
TEST(Output, NoDescriptorToBeHadEndsWithALine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory checks open a pipe; without descriptors they report faults that are not there";
#endif
    FakeApp app;
    RunOptions o;
    o.program = "/bin/sh";
    // Descriptor 3 may come inherited from the test's runner; the program gets 0 to 3.
    auto r = runCli({"-c", "exec 3>&-; ulimit -n 4 && exec \"$0\" \"$@\"", fakeapp::cliPath(), "--handshake",
                     app.handshakePath(), "status"},
                    o);
    EXPECT_EQ(r.out, "");
    // This is not the handshake line, so the one free descriptor was enough to read that file
    // before the client ran short.
    EXPECT_EQ(r.err, "ravlo: too many open files\n");
    EXPECT_EQ(r.status, 5) << "ended by signal " << r.signal;
}

TEST(Output, ResultToFullDevice) {
    FakeApp app;
    RunOptions o;
    // Opening /dev/full works, but writes to it fail with ENOSPC. Buffered output may meet that
    // error only at the flush, so the flush has to be checked before the exit status is chosen.
    // r.out is not compared, since stdout goes to the device.
    o.stdoutPath = "/dev/full";
    for (auto args : {app.args({"help"}), std::vector<std::string>{"--help"}}) {
        auto r = runCli(args, o);
        EXPECT_EQ(r.err, "ravlo: write output: no space left on device\n");
        EXPECT_EQ(r.status, 5);
    }
}
