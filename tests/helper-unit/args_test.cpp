/*
 * Feeds argument lists through a pipe and compares both the list that comes back and the bytes
 * still unread. The second half matters because the list shares its stream with whatever follows:
 * the reader has to stop right behind the line that ends the list. Each table row goes through
 * `read_all`, which copies the result before freeing it.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct args_case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;  // after the program name
    std::string left_over;              // what stays unread on the stream
};

// Feeds `input` through a pipe whose write end is closed behind it, as a parent does.
std::vector<std::string> read_all(const std::string& input, std::string* rest) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nothing reads until the whole input is written, so an input has to fit into the pipe's
    // buffer. The longest case is 1,136 bytes.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Without this close, an input that lacks the ending empty line would block the reader instead
    // of giving end of file, and so would the loop that collects the rest.
    close(fds[1]);
    char** argv = nullptr;
    int argc = 0;
    EXPECT_EQ(helper_read_argument_list(fds[0], &argv, &argc), 0);
    std::vector<std::string> out(argv, argv + argc);
    helper_free_argument_list(argv, argc);
    rest->clear();
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) rest->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

std::vector<std::string> many(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("/arg:" + std::to_string(i));
    return v;
}

std::string lines(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l + "\n";
    return s;
}

}  // namespace

TEST(ArgumentLines, BuildsTheListBehindTheProgramName) {
    // In "/v:h\n\n\x05rest" the second newline forms the empty line, so "\x05rest" stays unread.
    const std::vector<args_case> cases = {
        {"eof before any line", "", {}, ""},
        {"empty line ends the list", "/v:h\n\n\x05rest", {"/v:h"}, "\x05rest"},
        {"crlf lines", "/v:h\r\n/u:x\r\n\r\nREC", {"/v:h", "/u:x"}, "REC"},
        {"lone crlf ends the list", "\r\n/v:h\n", {}, "/v:h\n"},
        {"line starting with cr ends it", "/a\n\rjunk\n/b\n", {"/a"}, "/b\n"},
        {"last line without newline", "/v:h\n/p:secret", {"/v:h", "/p:secret"}, ""},
        {"cr inside a line cuts it", "/u:x\ry\n\n", {"/u:x"}, ""},
        {"more than sixteen lines", lines(many(40)) + "\n", many(40), ""},
        {"lines over 128 bytes", "/p:" + repeat('x', 1000) + "\n/v:" + repeat('y', 127) + "\n\n",
         {"/p:" + repeat('x', 1000), "/v:" + repeat('y', 127)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rest;
        auto got = read_all(c.input, &rest);
        // The checks below use `got[0]` and `begin() + 1`, which need at least one element.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "ravlo-freerdp-helper");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), c.expected);
        EXPECT_EQ(rest, c.left_over);
    }
}
