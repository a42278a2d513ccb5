// Format choice and the conversions of remote clipboard data to UTF-8.
#include "clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
    uint32_t id;
    const char* name;
};

struct ChoiceCase {
    const char* label;
    std::vector<Entry> list;
    // 0 stands for a list without a candidate.
    uint32_t chosen;
    bool unicode;
};

class FormatChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FormatChoice, PicksTheUnicodeCandidateElseTheTextCandidate) {
    const ChoiceCase& c = GetParam();
    std::vector<CLIPRDR_FORMAT> formats;
    // The cast is needed because the format struct holds a non-const name pointer; the names are
    // string literals, so nothing may write through it.
    for (const Entry& e : c.list) formats.push_back({e.id, const_cast<char*>(e.name)});
    // Starts as the opposite of the expected flag, so the second check passes only if the function
    // writes the flag, even when it returns 0.
    bool unicode = !c.unicode;
    EXPECT_EQ(helper_choose_remote_format(formats.data(), static_cast<uint32_t>(formats.size()), &unicode), c.chosen);
    EXPECT_EQ(unicode, c.unicode);
}

// A Unicode candidate wins wherever it stands: {1, 13} gives 13 although 1 comes first. Between
// candidates of the same kind the earlier entry wins, and names must match exactly, so a different
// case or a trailing space rules an entry out.
INSTANTIATE_TEST_SUITE_P(
    Lists, FormatChoice,
    ::testing::Values(
        ChoiceCase{"unicode_after_text", {{1, nullptr}, {13, nullptr}}, 13, true},
        ChoiceCase{"unicode_name_with_own_id", {{1, nullptr}, {49291, "UnicodeText"}}, 49291, true},
        ChoiceCase{"cf_unicodetext_name", {{49200, "CF_UNICODETEXT"}, {1, nullptr}}, 49200, true},
        ChoiceCase{"text_name_with_own_id", {{49300, "CF_TEXT"}}, 49300, false},
        ChoiceCase{"first_unicode_candidate_wins", {{49291, "UnicodeText"}, {13, nullptr}}, 49291, true},
        ChoiceCase{"first_text_candidate_wins", {{49300, "CF_TEXT"}, {1, nullptr}}, 49300, false},
        ChoiceCase{"bitmap_only", {{2, nullptr}, {49400, "PNG"}}, 0, false},
        ChoiceCase{"id_zero_never_a_candidate", {{0, "CF_UNICODETEXT"}, {0, "CF_TEXT"}}, 0, false},
        ChoiceCase{"names_are_exact", {{49500, "unicodetext"}, {49501, "CF_TEXT "}, {7, nullptr}}, 0, false},
        ChoiceCase{"empty_list", {}, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct ConversionCase {
    const char* label;
    bool unicode;
    std::vector<uint8_t> data;
    bool ok;
    std::string text;
};

class RemoteConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(RemoteConversion, GivesUtf8WithoutTrailingNuls) {
    const ConversionCase& c = GetParam();
    // Old content must be replaced: appending to it would fail the text comparison, and reporting
    // success without touching it would fail the empty check.
    std::string out = "stale";
    const bool ok = c.unicode ? helper_utf16le_to_utf8(c.data.data(), c.data.size(), &out)
                              : helper_latin1_to_utf8(c.data.data(), c.data.size(), &out);
    // An empty result is the empty state, whichever way the function says it.
    if (c.ok) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, c.text);
    } else {
        EXPECT_TRUE(!ok || out.empty()) << out;
    }
}

// The two encodings treat an inner NUL differently: UTF-16 ends there, while Latin-1 loses only
// its trailing NULs, so a, 0, b, 0 gives three bytes. In the non-ASCII case the units are 00E9,
// 4E2C and the surrogate pair D83D DE00, which joins to U+1F600 and takes four UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Data, RemoteConversion,
    ::testing::Values(
        ConversionCase{"utf16_hi_two_nul_units", true, {'h', 0, 'i', 0, 0, 0, 0, 0}, true, "hi"},
        ConversionCase{"utf16_odd_length_drops_last_byte", true, {'a', 0, 'b', 0, 'c', 0, 'd'}, true, "abc"},
        ConversionCase{"utf16_length_one", true, {'a'}, false, ""},
        ConversionCase{"utf16_all_nul", true, {0, 0, 0, 0}, false, ""},
        ConversionCase{"utf16_stops_at_inner_nul", true, {'a', 0, 0, 0, 'b', 0}, true, "a"},
        ConversionCase{"utf16_non_ascii", true, {0xE9, 0x00, 0x2C, 0x4E, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, true,
                       "\xC3\xA9\xE4\xB8\xAC\xF0\x9F\x98\x80"},
        ConversionCase{"latin1_e_acute", false, {0x41, 0xE9, 0x00, 0x00}, true, "A\xC3\xA9"},
        ConversionCase{"latin1_high_bytes", false, {0x80, 0xFF}, true, "\xC2\x80\xC3\xBF"},
        ConversionCase{"latin1_all_nul", false, {0, 0, 0}, false, ""},
        ConversionCase{"latin1_inner_nul_kept", false, {'a', 0, 'b', 0}, true, std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RemoteConversion, Utf16DataAtAnOddAddress) {
    const uint8_t bytes[] = {0xFF, 'o', 0, 'k', 0, 0, 0};
    std::string out;
    // Skips the 0xFF filler; the six bytes left are the units for o and k and one NUL unit.
    ASSERT_TRUE(helper_utf16le_to_utf8(bytes + 1, sizeof bytes - 1, &out));
    EXPECT_EQ(out, "ok");
}

}  // namespace
