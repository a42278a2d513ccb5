// Decoding of the API records and the compact encoding of request bodies.
#include <gtest/gtest.h>

#include "cliapi/records.h"

using namespace cliapi;

// Feeds JSON text to Decode and checks the record it fills, then checks the exact bytes
// EncodeRequest and EncodeString produce. Decode returns a null error on success and starts by
// clearing its target, so a record reused between calls keeps nothing from the previous one. Keys
// match without regard to letter case, unknown keys are skipped, and repeated keys apply in the
// order they stand. The encoding half fixes key order and escaping, so the same fields give the
// same bytes.
TEST(Decode, StatusFieldsExactAndFoldedKeys) {
    StatusResponse s;
    ASSERT_EQ(Decode(R"({"version":"2.1","PID":7,"HOSTCOUNT":3,"sessionCount":4,"extra":{"x":[1]}})", s), nullptr);
    EXPECT_EQ(s.Version, "2.1");
    EXPECT_EQ(s.PID, 7);
    EXPECT_EQ(s.HostCount, 3);
    EXPECT_EQ(s.SessionCount, 4);
}

TEST(Decode, LaterValueWinsAndNullLeavesField) {
    ErrorEnvelope e;
    // "Code" and "code" address one field, so "A" is overwritten by "B"; the later null for
    // "Message" is ignored and "m" stays.
    ASSERT_EQ(Decode(R"({"Error":{"Code":"A","code":"B","message":"m","Message":null}})", e), nullptr);
    EXPECT_EQ(e.Error.Code, "B");
    EXPECT_EQ(e.Error.Message, "m");
    ASSERT_EQ(Decode(R"({"error":null})", e), nullptr);
    // A null leaves the field alone, so the empty Code shows that Decode cleared the "B" left by
    // the call before.
    EXPECT_EQ(e.Error.Code, "");

    // A key given again in the same spelling counts where it stands, as any other.
    StatusResponse s;
    ASSERT_EQ(Decode(R"({"version":"1.0","Version":"2.0","version":"3.0"})", s), nullptr);
    EXPECT_EQ(s.Version, "3.0");
    ASSERT_EQ(Decode(R"({"pid":1,"PID":2,"pid":3,"Pid":null})", s), nullptr);
    EXPECT_EQ(s.PID, 3);
    // Repeated objects merge instead of replacing one another: the second sets code to "B", and
    // the third, which has only a message, leaves that code in place.
    ASSERT_EQ(Decode(R"({"error":{"code":"A"},"Error":{"code":"B"},"error":{"message":"m"}})", e), nullptr);
    EXPECT_EQ(e.Error.Code, "B");
    EXPECT_EQ(e.Error.Message, "m");
    std::vector<HostView> hosts;
    // Lists behave differently from objects: the second "tags" replaces the first, giving b, c and
    // not a, b, c.
    ASSERT_EQ(Decode(R"([{"id":"h1","tags":["a"],"id":"h2","tags":["b","c"]}])", hosts), nullptr);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].ID, "h2");
    EXPECT_EQ(hosts[0].Tags, (std::vector<std::string>{"b", "c"}));
}

TEST(Decode, ListsOfHostsAndSessions) {
    std::vector<HostView> hosts;
    ASSERT_EQ(Decode(R"([{"id":"h1","name":"web","address":"10.0.0.1","port":22,"protocol":"ssh",
                         "group":"prod","tags":["a","b"]},{"id":"h2","tags":null}])", hosts), nullptr);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].Tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hosts[0].Port, 22);
    EXPECT_EQ(hosts[1].ID, "h2");
    EXPECT_TRUE(hosts[1].Tags.empty());
    // A null in place of the list is accepted as an empty list, and the two hosts decoded above
    // must be gone.
    ASSERT_EQ(Decode("null", hosts), nullptr);
    EXPECT_TRUE(hosts.empty());

    std::vector<SessionView> sessions;
    // Blanks around the text are allowed. The absent "title" leaves an empty string and is no
    // error.
    ASSERT_EQ(Decode(R"( [{"id":"s1","hostId":"h1","kind":"ssh","state":"up"}] )", sessions), nullptr);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].HostID, "h1");
    EXPECT_EQ(sessions[0].Title, "");
}

TEST(Decode, TextThatIsNotUTF8) {
    SftpReadResponse r;
    // Three bytes are malformed here: \xff, and \xe4\xb8, which is a three-byte sequence cut short
    // by the z. Each becomes its own U+FFFD.
    ASSERT_EQ(Decode("{\"content\":\"a\xff\xe4\xb8z\"}", r), nullptr);
    EXPECT_EQ(r.Content, "a\ufffd\ufffd\ufffdz");  // one per byte
    EXPECT_NE(Decode("\xef\xbb\xbf{}", r), nullptr);  // a byte-order mark is no JSON
    // The leniency holds only inside strings; a stray byte after the closing brace is trailing
    // text and fails.
    EXPECT_NE(Decode("{\"content\":\"x\"}\xff", r), nullptr);
}

TEST(Decode, NulByteIsNoJSON) {
    // The reader would stop at a NUL byte and take what stands before it as the whole text.
    using namespace std::string_view_literals;
    SftpReadResponse r;
    // The sv suffix takes the length from the literal, NUL bytes included. Built from a plain char
    // pointer, these views would end at the first NUL and the rows would test shorter, partly
    // valid texts.
    for (std::string_view text : {"{\"content\":\"x\"}\0garbage"sv, "{\"content\":\"x\"}\0"sv,
                                  "{\"content\":\"x\0y\"}"sv, "\0"sv})
        EXPECT_NE(Decode(text, r), nullptr) << testing::PrintToString(std::string(text));
}

TEST(Decode, NestedListOfEntries) {
    SftpListResponse l;
    ASSERT_EQ(Decode(R"({"path":"/tmp","entries":[{"name":"a","type":"file","size":-3,"modTime":"t"}],
                         "truncated":true})", l), nullptr);
    ASSERT_EQ(l.Entries.size(), 1u);
    // Sizes are signed and taken as sent; a negative one is no decoding error.
    EXPECT_EQ(l.Entries[0].Size, -3);
    EXPECT_TRUE(l.Truncated);
}

// Every text in the table must be refused for a StatusResponse, and the record must come back
// empty. There is no conversion between types: a quoted number is not an integer, and 1e3 is
// refused although its value is whole.
TEST(Decode, Failures) {
    struct Case {
        const char* text;
    } cases[] = {
        {""},
        {"   "},
        {"{"},
        {R"({"pid":"7"})"},                          // string for an integer
        {R"({"pid":1.5})"},                          // fraction
        {R"({"pid":1e3})"},                          // exponent
        {R"({"pid":9223372036854775808})"},          // beyond int64
        {R"({"pid":-9223372036854775809})"},
        {R"({"version":5})"},                        // number for a text
        {"[]"},                                      // list for a record
        {R"({"version":"1"} x)"},                    // trailing text
        {R"({"version":"1"}{})"},
        {R"({"pid":"x","pid":7})"},                  // a wrong type, whatever comes later
        {R"({"pid":7,"version":"1","pid":"x"})"},
    };
    for (const auto& c : cases) {
        StatusResponse s;
        // Preset so that the check below shows a failed Decode wiping the record. It also rules
        // out partial results: in the trailing-text rows version "1" is already read when the
        // error turns up, yet Version must be empty.
        s.Version = "stale";
        EXPECT_NE(Decode(c.text, s), nullptr) << c.text;
        EXPECT_EQ(s.Version, "") << c.text;
    }
    std::vector<HostView> hosts;
    EXPECT_NE(Decode(R"({"id":"h1"})", hosts), nullptr);              // object for a list
    EXPECT_NE(Decode(R"([{"tags":"web"}])", hosts), nullptr);         // text for a list
    ExecResponse x;
    EXPECT_NE(Decode(R"({"truncated":"true"})", x), nullptr);         // text for a boolean
    StatusResponse edge;
    // The two ends of the int64 range are still accepted; the failing rows above lie exactly one
    // step beyond them.
    ASSERT_EQ(Decode(R"({"pid":-9223372036854775808,"hostCount":9223372036854775807})", edge), nullptr);
    EXPECT_EQ(edge.PID, INT64_MIN);
    EXPECT_EQ(edge.HostCount, INT64_MAX);
}

TEST(Encode, KeysInByteOrderCompact) {
    EXPECT_EQ(EncodeRequest({{"sessionId", "s1"}, {"command", "ls -l"}}), R"({"command":"ls -l","sessionId":"s1"})");
    // Fields with empty values are written out, not dropped, and the keys are sorted whatever
    // order the caller gives: content, expectedHash, path, sessionId.
    EXPECT_EQ(EncodeRequest({{"content", ""}, {"path", "/x"}, {"expectedHash", ""}, {"sessionId", "s"}}),
              R"({"content":"","expectedHash":"","path":"/x","sessionId":"s"})");
    EXPECT_EQ(EncodeRequest({}), "{}");
}

// The wanted strings include the surrounding quotes that EncodeString adds. Besides what JSON
// demands, the characters <, > and & and the line separators U+2028 and U+2029 are escaped, while
// \x7f and other valid UTF-8 pass through unchanged. Inputs with control bytes or NUL give their
// length explicitly where a plain literal would end too early.
TEST(Encode, Escapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"\u2028\u2029", R"("\u2028\u2029")"},
        {"中文·é", "\"中文·é\""},
        {"\xff", R"("\ufffd")"},
        {"a\xe4\xb8z", R"("a\ufffd\ufffdz")"},        // cut sequence: one replacement per byte
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {std::string("\0", 1), R"("\u0000")"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeString(c.in), c.want) << c.in;
}
