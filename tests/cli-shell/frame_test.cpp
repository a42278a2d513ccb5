// The shell's messages and the base64 form of terminal bytes, on their own.
#include <gtest/gtest.h>

#include <limits>

#include "shell_frame.h"

namespace ravlo {
namespace {

TEST(ShellBase64, StrictStandardAlphabetWithPadding) {
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWJj", "abc"}, {"YW\r\nJj\n", "abc"}, {"+/8=", "\xfb\xff"},
    };
    for (const auto& [text, bytes] : good) {
        SCOPED_TRACE(text);
        auto decoded = decodeBase64(text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
        EXPECT_EQ(encodeBase64(bytes), std::string(text).find('\n') == std::string::npos ? text : "YWJj");
    }
    for (const char* text : {"YQ", "YQ=", "Y===", "====", "YQ==YQ==", "YQ=a", "-_8=", "YW Jj", "YWJj\t"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeBase64(text).has_value());
    }
}

TEST(ShellInputFrame, CompactWithEmptyFieldsLeftOut) {
    EXPECT_EQ(encodeShellInputFrame({"input", "YQ==", 0, 0}), R"({"type":"input","data":"YQ=="})");
    EXPECT_EQ(encodeShellInputFrame({"resize", "", 120, 50}), R"({"type":"resize","cols":120,"rows":50})");
}

TEST(ShellServerFrame, DecodingRules) {
    auto frame = decodeShellServerFrame(R"( {"type":"output","data":"YQ==","extra":[1,{}]} )");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->Type, "output");
    EXPECT_EQ(frame->Data, "YQ==");
    EXPECT_FALSE(frame->hasCode);

    // Letter case of keys, a later value winning, null leaving a field empty.
    frame = decodeShellServerFrame(R"({"TYPE":"exit","Code":-9223372036854775808,"data":null,"MessageKey":"m"})");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->Type, "exit");
    EXPECT_EQ(frame->Data, "");
    EXPECT_EQ(frame->MessageKey, "m");
    EXPECT_TRUE(frame->codeIsInteger);
    EXPECT_EQ(frame->codeInteger, std::numeric_limits<int64_t>::min());
    frame = decodeShellServerFrame(R"({"type":"output","type":"error"})");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->Type, "error");
    // A key given again in the same spelling counts where it stands, as any other.
    frame = decodeShellServerFrame(R"({"type":"exit","Type":"output","type":"error"})");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->Type, "error");
    frame = decodeShellServerFrame(R"({"type":"exit","code":"E","Code":1,"code":7})");
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->codeIsInteger);
    EXPECT_EQ(frame->codeInteger, 7);

    // The code is kept whatever its type; only an in-range integer or a text counts.
    struct CodeCase {
        const char* message;
        bool integer, text;
    };
    const CodeCase codes[] = {
        {R"({"code":9223372036854775807})", true, false}, {R"({"code":9223372036854775808})", false, false},
        {R"({"code":3.0})", false, false},               {R"({"code":"E1"})", false, true},
        {R"({"code":null})", false, false},              {R"({"code":{"a":1}})", false, false},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.message);
        frame = decodeShellServerFrame(c.message);
        ASSERT_TRUE(frame.has_value());
        EXPECT_TRUE(frame->hasCode);
        EXPECT_EQ(frame->codeIsInteger, c.integer);
        EXPECT_EQ(frame->codeIsString, c.text);
    }

    // Bytes that are not UTF-8 read as U+FFFD, as in the API's answers; a byte-order mark is no JSON.
    frame = decodeShellServerFrame("{\"type\":\"error\",\"code\":\"E\xff\",\"messageKey\":\"caf\xe9!\",\"x\":\"\xc3\"}");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->codeString, "E\xEF\xBF\xBD");
    EXPECT_EQ(frame->MessageKey, "caf\xEF\xBF\xBD!");

    // A top-level null is an empty message; anything else that is not an object of the expected
    // field types fails as a whole.
    frame = decodeShellServerFrame("null");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->Type, "");
    for (const char* bad : {"", "[]", R"("x")", R"({"type":1})", R"({"type":"output","data":5})",
                            R"({"type":"error","messageKey":true})", R"({"type":"output","data":5,"data":"YQ=="})",
                            "{} x", R"({"type":"exit")", "\xEF\xBB\xBF{}",
                            "{\"type\":\"exit\"}\xff"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeShellServerFrame(bad).has_value());
    }
}

}  // namespace
}  // namespace ravlo
