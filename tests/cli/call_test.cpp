// call and print of the client record against the fake application, in process.
#include <gtest/gtest.h>

#include "client.h"
#include "fakeapp.h"

using fakeapp::FakeApp;
using fakeapp::Reply;
using namespace std::chrono_literals;

namespace {

// Googletest builds a new fixture object for each test, so canned replies, recorded requests and
// captured output never carry over from one test to the next. The client holds pointers to out and
// err; it is declared after them and is therefore destroyed before them.
struct Call : ::testing::Test {
    FakeApp app;
    ravlo::stringWriter out, err;
    ravlo::client c;
    void SetUp() override {
        c.baseURL = app.baseURL();
        c.bearerToken = app.token();
        // Wide enough for tests that expect an answer; CannotReach shortens it to 200ms to make
        // the deadline strike.
        c.timeout = 10s;
        c.stdOut = &out;
        c.stdErr = &err;
    }
};

TEST_F(Call, HeadersWithoutBody) {
    auto r = c.call("GET", "/v1/status");
    ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
    auto reqs = app.requests();
    // An assertion rather than an expectation, because indexing reqs[0] on an empty result would
    // be undefined behaviour.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/status");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer test-token");
    EXPECT_EQ(reqs[0].headerCount("Authorization"), 1u);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    // Counting proves absence: a request without a body must carry neither header, not even a
    // Content-Length of 0.
    EXPECT_EQ(reqs[0].headerCount("Content-Type"), 0u);
    EXPECT_EQ(reqs[0].headerCount("Content-Length"), 0u);
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(Call, JsonBodyWithExactLength) {
    // The keys are given with sessionId first but expected with command first, so the encoded
    // order must not depend on the order here.
    auto r = c.call("POST", "/v1/exec", ravlo::requestBody{{"sessionId", "s1"}, {"command", "ls <x>"}});
    ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
    auto req = app.requests().at(0);
    const std::string want = R"({"command":"ls \u003cx\u003e","sessionId":"s1"})";
    EXPECT_EQ(req.body, want);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(req.target, "/v1/exec");
}

TEST_F(Call, PathIsAppendedUnchanged) {
    app.on("DELETE", "/v1/sessions/*", Reply::json(204, ""));
    // The %2F must survive as it is: decoding it would turn one path segment into two, and
    // escaping it again would give %252F.
    auto r = c.call("DELETE", "/v1/sessions/a%2Fb");
    ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(app.requests().at(0).target, "/v1/sessions/a%2Fb");
}

TEST_F(Call, Answers) {
    // An empty errText marks a case that must succeed with the given body; otherwise the error
    // text is compared and the returned body must be empty. Without a usable error code in the
    // answer, the text falls back to HTTP_ERROR plus the status.
    struct Case {
        const char* name;
        Reply reply;
        std::string body;     // expected body on success
        std::string errText;  // expected error text otherwise
    } cases[] = {
        {"200", Reply::json(200, "{\"a\":1}\n"), "{\"a\":1}\n", ""},
        {"200 empty", Reply::json(200, ""), "", ""},
        {"204 empty", Reply::json(204, ""), "", ""},
        {"403 code and message", Reply::error(403, "FORBIDDEN", "not allowed"), "", "FORBIDDEN: not allowed (HTTP 403)"},
        {"404 empty message", Reply::error(404, "NOT_FOUND", ""), "", "NOT_FOUND (HTTP 404)"},
        {"404 no message", Reply::json(404, R"({"error":{"code":"NOT_FOUND"}})"), "", "NOT_FOUND (HTTP 404)"},
        {"500 html", Reply::json(500, "<html>oops</html>"), "", "HTTP_ERROR (HTTP 500)"},
        {"500 empty", Reply::json(500, ""), "", "HTTP_ERROR (HTTP 500)"},
        {"500 error null", Reply::json(500, R"({"error":null})"), "", "HTTP_ERROR (HTTP 500)"},
        {"500 message only", Reply::json(500, R"({"error":{"message":"m"}})"), "", "HTTP_ERROR (HTTP 500)"},
        {"upper-case keys", Reply::json(409, R"({"Error":{"Code":"BUSY","Message":"later"}})"), "",
         "BUSY: later (HTTP 409)"},
        {"redirect is an answer", Reply::json(302, ""), "", "HTTP_ERROR (HTTP 302)"},
        // Informational answers are skipped: the answer after them counts.
        {"100 Continue first", [] { Reply r = Reply::json(200, "{\"a\":1}"); r.informational = {100}; return r; }(),
         "{\"a\":1}", ""},
        {"100 and 103 before an error", [] { Reply r = Reply::error(404, "NOT_FOUND", ""); r.informational = {100, 103}; return r; }(),
         "", "NOT_FOUND (HTTP 404)"},
        // The end of a chunked body split after its last chunk.
        {"chunked, split after the last chunk",
         [] { Reply r; r.segments = {"HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "\r\n"}; return r; }(),
         "", "HTTP_ERROR (HTTP 409)"},
        {"chunked, its end byte by byte",
         [] { Reply r; r.segments = {"HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n0", "\r", "\n", "\r", "\n"}; return r; }(),
         "", "HTTP_ERROR (HTTP 409)"},
    };
    for (const auto& k : cases) {
        // The same route is registered on each pass, so the loop relies on the newest reply
        // replacing the one before.
        app.on("GET", "/v1/status", k.reply);
        auto r = c.call("GET", "/v1/status");
        if (k.errText.empty()) {
            EXPECT_EQ(r.err, nullptr) << k.name << ": " << errs::text(r.err);
            EXPECT_EQ(r.body, k.body) << k.name;
        } else {
            // Stops the test before the null error would be dereferenced below; the remaining
            // cases then do not run.
            ASSERT_NE(r.err, nullptr) << k.name;
            EXPECT_EQ(r.err->message(), k.errText) << k.name;
            // The text alone could come from another kind of error, so the type is checked as
            // well.
            EXPECT_NE(errs::As<ravlo::apiError>(r.err), nullptr) << k.name;
            EXPECT_EQ(r.body, "") << k.name;
        }
    }
}

TEST_F(Call, UnauthorizedWhateverTheBody) {
    // A 401 gives the same error value whether its body is a proper error, no JSON at all, or 3
    // MiB long and so above the size at which answers are cut.
    for (Reply reply : {Reply::error(401, "UNAUTHORIZED", "bad token"), Reply::json(401, "<html/>"),
                        Reply::json(401, std::string(3 << 20, 'x'))}) {
        app.on("GET", "/v1/status", reply);
        auto r = c.call("GET", "/v1/status");
        EXPECT_EQ(r.err, ravlo::errUnauthorized);
    }
    c.bearerToken = "wrong";
    // The route would answer 200, so the 401 has to come from the fake application's own check of
    // the token.
    app.on("GET", "/v1/status", Reply::json(200, "{}"));
    EXPECT_EQ(c.call("GET", "/v1/status").err, ravlo::errUnauthorized);
}

TEST_F(Call, AnswerIsCutAtTwoMebibytes) {
    std::string big(3 << 20, 'a');
    // Puts a changing letter, 'b' to 'u', at the start of each 4096-byte block. In a body of only
    // 'a', lost or swapped blocks would go unnoticed as long as the length was right.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('b' + (i / 4096) % 20);
    app.on("GET", "/v1/status", Reply::json(200, big));
    auto r = c.call("GET", "/v1/status");
    ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
    ASSERT_EQ(r.body.size(), 2097152u);
    EXPECT_EQ(r.body, big.substr(0, 2097152));

    // Exactly at the limit, 2097152 bytes, nothing may be cut off.
    app.on("GET", "/v1/status", Reply::json(200, std::string(2097152, 'z')));
    EXPECT_EQ(c.call("GET", "/v1/status").body.size(), 2097152u);
}

TEST_F(Call, CannotReach) {
    struct Case {
        const char* name;
        Reply reply;
        std::string suffix;  // end of the cause
    } cases[] = {
        {"closed before answering", [] { Reply r; r.close = Reply::Close::beforeAnswer; return r; }(),
         ": unexpected EOF"},
        {"closed inside the body", [] { Reply r = Reply::json(200, std::string(1000, 'x')); r.close = Reply::Close::midBody; return r; }(),
         ": unexpected EOF"},
        // A declared length is not taken on trust: nothing is set aside for it.
        {"huge declared length, short body",
         [] { Reply r; r.segments = {"HTTP/1.1 200 OK\r\nContent-Length: 1333333333333\r\n\r\n", "{}"}; return r; }(),
         ": unexpected EOF"},
        {"slow answer", [] { Reply r = Reply::json(200, "{}"); r.delay = 5s; return r; }(),
         ": context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
        {"slow body", [] { Reply r = Reply::json(200, std::string(1000, 'x')); r.close = Reply::Close::stallMidBody; return r; }(),
         ": context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
    };
    c.timeout = 200ms;
    for (const auto& k : cases) {
        app.on("GET", "/v1/status", k.reply);
        // The steady clock is not moved by changes to the system time, which could otherwise
        // distort the measured span.
        const auto start = std::chrono::steady_clock::now();
        auto r = c.call("GET", "/v1/status");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_NE(r.err, nullptr) << k.name;
        EXPECT_TRUE(errs::Is(r.err, ravlo::errCannotReach)) << k.name;
        const std::string prefix = "cannot reach the Ravlo app: Get \"" + app.baseURL() + "/v1/status\"";
        // Only the start and the end of the message are fixed; whatever stands between them is
        // left open.
        EXPECT_EQ(r.err->message().substr(0, prefix.size()), prefix) << k.name;
        const std::string text = r.err->message();
        // The size comparison must come first: with a text shorter than the suffix the unsigned
        // subtraction would wrap, and compare would throw out_of_range.
        EXPECT_TRUE(text.size() >= k.suffix.size() && text.compare(text.size() - k.suffix.size(), k.suffix.size(), k.suffix) == 0)
            << k.name << ": " << text;
        // Below the 5s delay of the slow answer, so passing shows that the 200ms timeout ended the
        // call and not the late reply.
        EXPECT_LT(took, 4s) << k.name;
    }
}

TEST_F(Call, AnswerBeforeTheBodyWasSent) {
    // The application answers as soon as the header is in and closes, leaving most of a large
    // body unsent: an answer that arrived is what counts, not the failed sending.
    const ravlo::requestBody large{{"content", std::string(8 << 20, 'a')}, {"expectedHash", ""},
                                   {"path", "/p"}, {"sessionId", "s1"}};
    Reply tooLarge = Reply::error(413, "PAYLOAD_TOO_LARGE", "content over the limit");
    tooLarge.beforeBody = true;
    app.on("PUT", "/v1/sftp/write", tooLarge);
    auto r = c.call("PUT", "/v1/sftp/write", large);
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(r.err->message(), "PAYLOAD_TOO_LARGE: content over the limit (HTTP 413)");
    EXPECT_NE(errs::As<ravlo::apiError>(r.err), nullptr);

    Reply unauthorized = Reply::error(401, "UNAUTHORIZED", "");
    unauthorized.beforeBody = true;
    app.on("PUT", "/v1/sftp/write", unauthorized);
    EXPECT_EQ(c.call("PUT", "/v1/sftp/write", large).err, ravlo::errUnauthorized);

    // Closed without any answer: sending failed, and that is the cause.
    Reply none;
    none.beforeBody = true;
    // Together with beforeBody this ends the connection with no reply to fall back on, so the
    // sending error has to surface.
    none.close = Reply::Close::beforeAnswer;
    app.on("PUT", "/v1/sftp/write", none);
    r = c.call("PUT", "/v1/sftp/write", large);
    EXPECT_TRUE(errs::Is(r.err, ravlo::errCannotReach)) << errs::text(r.err);
    const std::string text = errs::text(r.err);
    // Which of the two texts appears depends on how far the close has got when a write meets it,
    // so both are accepted.
    EXPECT_TRUE(text.find("broken pipe") != std::string::npos || text.find("connection reset by peer") != std::string::npos)
        << text;
}

TEST_F(Call, RefusedConnection) {
    // Nothing may listen on this port until the call is made, or the connection would not be
    // refused.
    const uint16_t port = fakeapp::unusedPort();
    c.baseURL = "http://127.0.0.1:" + std::to_string(port);
    auto r = c.call("POST", "/v1/sessions", ravlo::requestBody{{"hostId", "h"}});
    EXPECT_TRUE(errs::Is(r.err, ravlo::errCannotReach));
    // The connection fails before any request is written, yet the message still names the method,
    // as "Post", and the full URL.
    EXPECT_EQ(errs::text(r.err), "cannot reach the Ravlo app: Post \"http://127.0.0.1:" + std::to_string(port) +
                                     "/v1/sessions\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                     ": connect: connection refused");
}

TEST_F(Call, UnsafeTargetOrTokenIsNotSent) {
    // A raw space would end the target early in the request line, and CR LF would start a new
    // header. This gives an error other than errCannotReach, while a line break in the token below
    // does give errCannotReach.
    auto r = c.call("GET", "/v1/sftp/read?path=a b\r\nX: y");
    EXPECT_NE(r.err, nullptr);
    EXPECT_FALSE(errs::Is(r.err, ravlo::errCannotReach));
    c.bearerToken = "tok\r\nX-Injected: 1";
    r = c.call("GET", "/v1/status");
    EXPECT_TRUE(errs::Is(r.err, ravlo::errCannotReach));
    // Checked once after both calls: neither may have reached the application.
    EXPECT_EQ(app.requestCount(), 0u);
}

TEST_F(Call, DecodeAPIError) {
    EXPECT_EQ(ravlo::decodeAPIError(502, "not json"), nullptr);
    // An empty code counts as no code, even with a message present. Null tells the caller that the
    // body holds no usable error.
    EXPECT_EQ(ravlo::decodeAPIError(502, R"({"error":{"code":"","message":"m"}})"), nullptr);
    EXPECT_EQ(ravlo::decodeAPIError(502, ""), nullptr);
    auto e = ravlo::decodeAPIError(403, R"({"error":{"code":"DENIED","message":"no"}})");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), "DENIED: no (HTTP 403)");
    EXPECT_EQ(errs::As<ravlo::apiError>(e)->status, 403);
}

TEST_F(Call, PrintInJsonMode) {
    // Trailing newlines are reduced to exactly one, and one is added where none stands: "{}\n\n"
    // becomes "{}\n" and an empty body becomes "\n". Other trailing whitespace stays, so "{}\r\n"
    // keeps its carriage return and "{} \t" only gains a newline.
    struct Case {
        std::string body, want;
    } cases[] = {
        {"{}", "{}\n"}, {"{}\n\n", "{}\n"}, {"{}\r\n", "{}\r\n"}, {"", "\n"}, {"\n\n\n", "\n"}, {"{} \t", "{} \t\n"},
    };
    c.jsonOutput = true;
    for (const auto& k : cases) {
        // The writer accumulates, so output of the previous case would otherwise precede this one.
        out.text.clear();
        bool ran = false;
        // In JSON mode the body itself is the output, and the printer must not run at all.
        EXPECT_EQ(c.print(k.body, [&] { ran = true; return errs::error(); }), nullptr);
        EXPECT_EQ(out.text, k.want);
        EXPECT_FALSE(ran);
    }
}

TEST_F(Call, PrintInTextModeRunsThePrinter) {
    // In text mode only the printer writes; the body "{}" must not show up in the output.
    EXPECT_EQ(c.print("{}", [&] { return c.out("text\n"); }), nullptr);
    EXPECT_EQ(out.text, "text\n");
    // Without a printer, text mode writes nothing and still succeeds, so the output is the same as
    // after the first call.
    EXPECT_EQ(c.print("{}"), nullptr);
    EXPECT_EQ(out.text, "text\n");
}

}  // namespace
