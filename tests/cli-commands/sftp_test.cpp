// sftp ls, read and write, run as the built ravlo-cli against the fake application.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands_harness.h"

namespace clitest {
namespace {

// Last stderr line of a write whose answer says "conflict":true. Those answers are built by the
// same helper as successful ones, so the command has to find the conflict in the body and report
// it as an error itself.
const std::string kConflictError = "ravlo: CONFLICT: file changed since the expected hash (HTTP 409)\n";

// The query is compared in its encoded form, so callers write it out already escaped and in the
// order the command sends it.
SentRequest list(const std::string& query) { return {"GET", "/v1/sftp/list?" + query, ""}; }
SentRequest read(const std::string& query) { return {"GET", "/v1/sftp/read?" + query, ""}; }
// A write carries the session and path in its JSON body instead of a query. Callers spell the body
// out as exact text, with the keys in alphabetical order.
SentRequest write(const std::string& body) { return {"PUT", "/v1/sftp/write", body}; }
// Routes are registered by path without the query; what the query held is stated separately
// through the expected request.
std::vector<Route> listAnswer(const std::string& body) { return {{"GET", "/v1/sftp/list", json(body)}}; }
std::vector<Route> readAnswer(const std::string& body) { return {{"GET", "/v1/sftp/read", json(body)}}; }
std::vector<Route> writeAnswer(const std::string& body) { return {{"PUT", "/v1/sftp/write", json(body)}}; }

// Each row has no routes and expects status 1 with nothing on stdout. Some rows also pin the order
// of the checks: with both content options given, the clash is reported although the file does not
// exist, so it must be found before the file is opened. --json belongs directly after "sftp" or
// before it; after the path, ls counts it as a third word and write refuses it as an unknown
// option. The line feed in "rm\n" is shown escaped, which keeps the message on one line.
TEST(Sftp, UsageErrorsSendNothing) {
    runCases({
        {"no subcommand", {"sftp"}, {}, "", usage("sftp: expects a subcommand (ls|read|write)"), 1},
        {"subcommand in another case", {"sftp", "LS", "s1", "/"}, {}, "", usage("sftp: unknown subcommand \"LS\""), 1},
        {"unknown subcommand", {"sftp", "rm\n"}, {}, "", usage("sftp: unknown subcommand \"rm\\n\""), 1},
        {"ls with one word", {"sftp", "ls", "s1"}, {}, "", usage("sftp ls: expects <sessionID> <path>"), 1},
        {"ls with --json after the path", {"sftp", "ls", "s1", "/", "--json"}, {}, "",
         usage("sftp ls: expects <sessionID> <path>"), 1},
        {"read with three words", {"sftp", "read", "s1", "/a", "/b"}, {}, "", usage("sftp read: expects <sessionID> <path>"), 1},
        {"read with none", {"sftp", "read"}, {}, "", usage("sftp read: expects <sessionID> <path>"), 1},
        {"write with one word", {"sftp", "write", "s1"}, {}, "", usage("sftp write: expects <sessionID> <path> and options"), 1},
        {"write without content", {"sftp", "write", "s1", "/p"}, {}, "",
         usage("sftp write: one of --content or --content-file is required"), 1},
        {"write with only a hash", {"sftp", "write", "s1", "/p", "--expected-hash", "h"}, {}, "",
         usage("sftp write: one of --content or --content-file is required"), 1},
        {"write with both, the file missing", {"sftp", "write", "s1", "/p", "--content=", "--content-file", "/nonexistent/x"},
         {}, "", usage("sftp write: --content and --content-file are mutually exclusive"), 1},
        {"write with --content last", {"sftp", "write", "s1", "/p", "--content"}, {}, "",
         usage("sftp write: flag needs an argument: -content"), 1},
        {"write with a word after the options", {"sftp", "write", "s1", "/p", "--content", "x", "extra"}, {}, "",
         usage("sftp write: unexpected arguments"), 1},
        {"write with a word before the options", {"sftp", "write", "s1", "/p", "extra", "--content", "x"}, {}, "",
         usage("sftp write: unexpected arguments"), 1},
        {"write with --json", {"sftp", "write", "s1", "/p", "--json", "--content", "x"}, {}, "",
         usage("sftp write: flag provided but not defined: -json"), 1},
        {"write with -h", {"sftp", "write", "s1", "/p", "-h"}, {}, "", usage("sftp write: flag: help requested"), 1},
    });
}

// The query puts path before sessionId although the words come in the other order. A space becomes
// "+", a slash %2F, and é its two UTF-8 bytes %C3%A9, while "~", ".", "_" and "-" stay as they
// are. "-s&=" is accepted as a session, so a leading dash there does not make it an option.
TEST(Sftp, List) {
    const std::string entries =
        R"({"path":"/srv","entries":[{"name":"a.txt","type":"file","size":12},)"
        R"({"name":"docs","type":"dir","size":-1,"modTime":"2024-01-02 03:04"}],"truncated":false})";
    // Columns are as wide as their longest cell plus two spaces: "a.txt" has five characters, so
    // TYPE starts at the eighth. The size -1 is printed as received, and an entry without modTime
    // ends after its size with no trailing spaces.
    const std::string table =
        "NAME   TYPE  SIZE  MODIFIED\n"
        "a.txt  file  12\n"
        "docs   dir   -1    2024-01-02 03:04\n";
    // Serves both output modes. The table adds a notice on stderr, while JSON mode prints the body
    // as it came and leaves stderr empty, since the flag is already in the body.
    const std::string truncated = R"({"path":"/srv","entries":[{"name":"a","type":"file","size":0}],"truncated":true})";
    // Absent entries count as an empty list, but an object where the array belongs is a decoding
    // error with status 5. In JSON mode the output ends in one line feed whether or not the answer
    // had one.
    runCases({
        {"query encoding", {"sftp", "ls", "s 1", "/tmp/a b.txt"}, listAnswer(entries), table, "", 0,
         list("path=%2Ftmp%2Fa+b.txt&sessionId=s+1")},
        {"reserved and non-ASCII bytes", {"sftp", "ls", "-s&=", "/é?#+%~._-"}, listAnswer(entries), table, "", 0,
         list("path=%2F%C3%A9%3F%23%2B%25~._-&sessionId=-s%26%3D")},
        {"empty words", {"sftp", "ls", "", ""}, listAnswer(entries), table, "", 0, list("path=&sessionId=")},
        {"empty directory: the answer's path, no truncation notice", {"sftp", "ls", "s1", "/srv/"},
         listAnswer(R"({"path":"/srv","entries":[],"truncated":true})"), "/srv: empty directory\n", "", 0,
         list("path=%2Fsrv%2F&sessionId=s1")},
        {"entries absent", {"sftp", "ls", "s1", "/x"}, listAnswer(R"({"path":"/x"})"), "/x: empty directory\n", "", 0,
         list("path=%2Fx&sessionId=s1")},
        {"truncated list", {"sftp", "ls", "s1", "/srv"}, listAnswer(truncated), "NAME  TYPE  SIZE  MODIFIED\na     file  0\n",
         "ravlo-cli: entry list truncated by the app\n", 0, list("path=%2Fsrv&sessionId=s1")},
        {"json", {"sftp", "--json", "ls", "s1", "/srv"}, listAnswer(truncated + "\n"), truncated + "\n", "", 0,
         list("path=%2Fsrv&sessionId=s1")},
        {"json before the command", {"--json", "sftp", "ls", "s1", "/srv"}, listAnswer(entries), entries + "\n", "", 0,
         list("path=%2Fsrv&sessionId=s1")},
        {"undecodable", {"sftp", "ls", "s1", "/srv"}, listAnswer(R"({"entries":{}})"), "", "ravlo: decode list: " + kAnyReason,
         5, list("path=%2Fsrv&sessionId=s1")},
        {"application error", {"sftp", "ls", "s1", "/nope"},
         {{"GET", "/v1/sftp/list", fakeapp::Reply::error(404, "NOT_FOUND", "no such directory")}}, "",
         "ravlo: NOT_FOUND: no such directory (HTTP 404)\n", 5, list("path=%2Fnope&sessionId=s1")},
    });
}

// File content goes to stdout and the notices to stderr, so redirecting stdout captures no
// notices. A line feed is added when the content is not empty and does not already end in one:
// "x\r" becomes "x\r\n", while "" prints nothing. The size is shown as part of the hash line, so
// an answer without a hash prints neither.
TEST(Sftp, Read) {
    const SentRequest sent = read("path=%2Fetc%2Fhosts&sessionId=s1");
    const std::vector<std::string> words = {"sftp", "read", "s1", "/etc/hosts"};
    // The last row sends 3 << 20 = 3145728 letters. Cutting that at 2 MiB loses the closing quote
    // and brace, so decoding fails and none of the partial content reaches stdout. In the JSON
    // row, two line feeds at the end of the answer shrink to one.
    runCases({
        {"content and hash", words, readAnswer(R"({"path":"/etc/hosts","content":"hello","size":5,"hash":"abc"})"),
         "hello\n", "ravlo-cli: hash abc · 5 bytes\n", 0, sent},
        {"ends in a line feed, no hash", words, readAnswer(R"({"content":"x\n","size":2})"), "x\n", "", 0, sent},
        {"ends in a carriage return", words, readAnswer(R"({"content":"x\r","size":2})"), "x\r\n", "", 0, sent},
        {"empty file with a hash", words, readAnswer(R"({"content":"","size":0,"hash":"e3b0"})"), "",
         "ravlo-cli: hash e3b0 · 0 bytes\n", 0, sent},
        {"truncated: the size the application reports", words,
         readAnswer(R"({"content":"abc","size":4096,"truncated":true,"hash":"h"})"), "abc\n",
         "ravlo-cli: file content truncated by the app\nravlo-cli: hash h · 4096 bytes\n", 0, sent},
        {"json", {"sftp", "--json", "read", "s1", "/etc/hosts"}, readAnswer(R"({"content":"a","hash":"h"})" "\n\n"),
         R"({"content":"a","hash":"h"})" "\n", "", 0, sent},
        {"undecodable", words, readAnswer(R"({"content":5})"), "", "ravlo: decode read: " + kAnyReason, 5, sent},
        {"cut at 2 MiB", words, readAnswer(R"({"content":")" + std::string(3 << 20, 'a') + "\"}"), "",
         "ravlo: decode read: " + kAnyReason, 5, sent},
    });
}

// Runs the command directly instead of through runCases because stdout has to be redirected. Linux
// lets /dev/full be opened but fails writes to it with ENOSPC. The answer carries a hash, yet
// stderr must hold the write error alone: the hash line would suggest that the content had been
// delivered.
TEST(Sftp, ReadToAFullDevice) {
    fakeapp::FakeApp app;
    app.on("GET", "/v1/sftp/read", json(R"({"content":"data","size":4,"hash":"h"})"));
    fakeapp::RunOptions options;
    options.stdoutPath = "/dev/full";
    fakeapp::RunResult r = fakeapp::runCli(app.args({"sftp", "read", "s1", "/x"}), options);
    EXPECT_EQ(r.err, "ravlo: write output: no space left on device\n");
    EXPECT_EQ(r.status, 5);
}

// A scratch directory for content files, removed at the end.
struct SftpWrite : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ravlo-sftp-write-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // gtest calls this even when SetUp failed. remove_all does not follow symbolic links, so a
    // link made by a test is deleted and its target is left alone.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Binary mode keeps the bytes exactly as given. The temporary stream is closed at the end of
    // the statement, so the file is complete before the command opens it.
    void file(const std::string& name, const std::string& content) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
};

// Inline content and content files must give the same body, with expectedHash present even when no
// hash was given. Session and path are taken by position before options are parsed, which is why
// "-s" and "-p" work as their values. Empty content is a valid write, so the command has to ask
// whether the option was given and not whether its value is empty.
TEST_F(SftpWrite, Requests) {
    file("note.txt", "a<b\n\"é\"\t");
    file("empty", "");
    const std::string saved = R"({"saved":true,"conflict":false})";
    // The last field of a row, where given, is the directory the command runs in. The relative
    // name note.txt resolves because of it.
    std::vector<Case> cases = {
        {"inline with a hash", {"sftp", "write", "s1", "/p", "--expected-hash", "h0", "--content", "hello"},
         writeAnswer(saved), "saved /p\n", "", 0,
         write(R"({"content":"hello","expectedHash":"h0","path":"/p","sessionId":"s1"})")},
        {"no hash sends an empty one", {"sftp", "write", "-s", "-p", "--content=x"}, writeAnswer(saved), "saved -p\n", "", 0,
         write(R"({"content":"x","expectedHash":"","path":"-p","sessionId":"-s"})")},
        {"empty content after =", {"sftp", "write", "s1", "/p", "--content="}, writeAnswer(saved), "saved /p\n", "", 0,
         write(R"({"content":"","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"empty content as the next word", {"sftp", "write", "s1", "/p", "-content", ""}, writeAnswer(saved), "saved /p\n",
         "", 0, write(R"({"content":"","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"the last --content counts", {"sftp", "write", "s1", "/p", "--content", "a", "--content", "b"},
         writeAnswer(saved), "saved /p\n", "", 0,
         write(R"({"content":"b","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"content beginning with a dash", {"sftp", "write", "s1", "/p", "--content", "--expected-hash"},
         writeAnswer(saved), "saved /p\n", "", 0,
         write(R"({"content":"--expected-hash","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"-- ends the options", {"sftp", "write", "s1", "/p", "--content", "x", "--"}, writeAnswer(saved), "saved /p\n",
         "", 0, write(R"({"content":"x","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"relative content file", {"sftp", "write", "s1", "/p", "--content-file", "note.txt"}, writeAnswer(saved),
         "saved /p\n", "", 0,
         write(R"({"content":"a\u003cb\n\"é\"\t","expectedHash":"","path":"/p","sessionId":"s1"})"), dir},
        {"empty content file", {"sftp", "write", "s1", "/p", "--content-file=" + dir + "/empty"}, writeAnswer(saved),
         "saved /p\n", "", 0, write(R"({"content":"","expectedHash":"","path":"/p","sessionId":"s1"})")},
        {"json success: the body only", {"sftp", "--json", "write", "s1", "/p", "--content", "x"},
         writeAnswer(saved + "\n"), saved + "\n", "", 0,
         write(R"({"content":"x","expectedHash":"","path":"/p","sessionId":"s1"})")},
    };
    runCases(cases);
}

// Covers writes that fail after the words were accepted, so the rows expect status 5 and not the 1
// of a usage error. Rows about unusable content register no routes and expect no request: the
// content is read and checked before anything is sent.
TEST_F(SftpWrite, ConflictsAndFailures) {
    // The byte 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, which the line feed
    // after it breaks.
    file("latin1.txt", "caf\xe9\n");
    // 8 << 20 is 8388608 bytes: well within the 64 MiB bound, so the command does send it, yet
    // enough that the early refusal arrives during the upload.
    file("large.txt", std::string(8 << 20, 'a'));
    // The command must still read and report this answer when its upload is cut off, instead of
    // failing on the broken connection. The matching row expects a request with an empty body.
    fakeapp::Reply tooLarge = fakeapp::Reply::error(413, "PAYLOAD_TOO_LARGE", "content over the limit");
    tooLarge.beforeBody = true;  // answers and closes while most of the content is still unsent
    // Files that never end or never answer, and a regular one past the 64 MiB bound.
    const std::string fifo = dir + "/fifo", zero = dir + "/zero", huge = dir + "/huge";
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. A
    // command that did not guard against this would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link has to be judged by its target: /dev/zero has no end, so reading until end of file
    // would not finish.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    // resize_file needs an existing file, so a one-byte file is made first and then grown to
    // 67108865 bytes, one more than 64 MiB. The added part reads as zeros and need not be written
    // out.
    file("huge", "x");
    std::filesystem::resize_file(huge, 64u * 1024 * 1024 + 1);
    const std::string conflict = R"({"saved":false,"conflict":true,"currentHash":"h2"})";
    const SentRequest sent = write(R"({"content":"x","expectedHash":"h1","path":"/p","sessionId":"s1"})");
    const std::vector<std::string> words = {"sftp", "write", "s1", "/p", "--expected-hash", "h1", "--content", "x"};
    std::vector<std::string> jsonWords = words;
    // Position 1 puts --json between "sftp" and "write". Behind the session and path it would be
    // refused as an unknown option of write.
    jsonWords.insert(jsonWords.begin() + 1, "--json");
    // The conflict notice comes before the error line. In JSON mode the answer still goes to
    // stdout, and the notice drops its "(nothing was written)" part. A missing currentHash prints
    // as nothing, which leaves two spaces in the message. A refusal sent as an error envelope
    // keeps the application's own code and gets no notice, even with status 409. In the UTF-8
    // rows, "(" cannot follow the lead byte 0xC3, and ED A0 80 would encode the surrogate U+D800,
    // which UTF-8 forbids.
    std::vector<Case> cases = {
        {"conflict", words, writeAnswer(conflict), "",
         "ravlo-cli: write conflict, current hash h2 (nothing was written)\n" + kConflictError, 5, sent},
        {"conflict without a current hash", words, writeAnswer(R"({"conflict":true})"), "",
         "ravlo-cli: write conflict, current hash  (nothing was written)\n" + kConflictError, 5, sent},
        {"conflict in json mode", jsonWords, writeAnswer(conflict), conflict + "\n",
         "ravlo-cli: write conflict, current hash h2\n" + kConflictError, 5, sent},
        {"refused with an envelope: no conflict notice", words,
         {{"PUT", "/v1/sftp/write", fakeapp::Reply::error(409, "HASH_MISMATCH", "stale")}}, "",
         "ravlo: HASH_MISMATCH: stale (HTTP 409)\n", 5, sent},
        {"undecodable", words, writeAnswer(R"({"conflict":"yes"})"), "", "ravlo: decode write: " + kAnyReason, 5, sent},
        {"refused before the content was sent", {"sftp", "write", "s1", "/p", "--content-file", "large.txt"},
         {{"PUT", "/v1/sftp/write", tooLarge}}, "", "ravlo: PAYLOAD_TOO_LARGE: content over the limit (HTTP 413)\n", 5,
         write(""), dir},
        {"missing content file", {"sftp", "write", "s1", "/p", "--content-file", "nope.txt"}, {}, "",
         "ravlo: read content file: open nope.txt: no such file or directory\n", 5, std::nullopt, dir},
        {"content file that is a directory", {"sftp", "write", "s1", "/p", "--content-file", dir}, {}, "",
         "ravlo: read content file: read " + dir + ": is a directory\n", 5},
        {"content file that is a FIFO", {"sftp", "write", "s1", "/p", "--content-file", fifo}, {}, "",
         "ravlo: read content file: open " + fifo + ": not a regular file\n", 5},
        {"content file that links to an endless device", {"sftp", "write", "s1", "/p", "--content-file", zero}, {},
         "", "ravlo: read content file: open " + zero + ": not a regular file\n", 5},
        {"content file past the bound", {"sftp", "write", "s1", "/p", "--content-file", huge}, {}, "",
         "ravlo: read content file: read " + huge + ": file is larger than 64 MiB\n", 5},
        {"content file that is not UTF-8", {"sftp", "write", "s1", "/p", "--content-file", "latin1.txt"}, {}, "",
         "ravlo: sftp write: content is not valid UTF-8 text\n", 5, std::nullopt, dir},
        {"inline content that is not UTF-8", {"sftp", "write", "s1", "/p", "--content", "a\xc3("}, {}, "",
         "ravlo: sftp write: content is not valid UTF-8 text\n", 5},
        {"encoded surrogate", {"sftp", "write", "s1", "/p", "--content", "\xed\xa0\x80"}, {}, "",
         "ravlo: sftp write: content is not valid UTF-8 text\n", 5},
    };
    runCases(cases);
}

}  // namespace
}  // namespace clitest
