/*
 * Checks how flagSet splits a command's words into options and leftover words, what error text
 * each refusal gives, and which integer spellings parseInteger takes. The table tests hand their
 * word lists to parseWords, which builds a new set over a new result per call, so no case sees
 * another's values. Errors are compared as text, with "" standing for success. The integer table
 * calls parseInteger directly, and the last test joins both halves by giving integer options
 * through the word parser.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flags.h"

namespace ravlo {
namespace {

using words = std::vector<std::string>;

// A set with two text options and two integer options, as the commands declare them.
struct parsed {
    std::string error;  // "" when parsing succeeded
    // Starts as a word rather than "" so that an option given an empty value ("--query=") can be
    // told from one that was not given.
    std::string query = "unset";
    std::string content = "unset";
    int64_t cols = -1;
    int64_t rows = -1;
    words rest;
    bool queryGiven = false;
};

// Binds the options to the fields of p by address, so parsing writes straight into the result. p
// is declared before the set and so outlives it.
parsed parseWords(const words& input) {
    parsed p;
    flagSet set("test");
    set.text("query", &p.query);
    set.text("content", &p.content);
    set.integer("cols", &p.cols);
    set.integer("rows", &p.rows);
    // Parsing has to come before rest() and given(), which report on the words it went through.
    p.error = errs::text(set.parse(input));
    p.rest = set.rest();
    p.queryGiven = set.given("query");
    return p;
}

struct textCase {
    words input;
    std::string query;
    std::string content;
    words rest;
};

// Options end at the first word that is not one: a plain word, "-", "" or "--". That word stays in
// the rest unless it is "--", so {"web", "--query", "a"} leaves all three words and query keeps
// "unset". The split at "=" is at the first one: "-query=a=b" gives "a=b".
TEST(FlagSet, TextOptionsAndWhereOptionsEnd) {
    const textCase cases[] = {
        {{}, "unset", "unset", {}},
        {{"--query", "web"}, "web", "unset", {}},
        {{"-query", "web"}, "web", "unset", {}},
        {{"--query=web"}, "web", "unset", {}},
        {{"-query=a=b"}, "a=b", "unset", {}},
        {{"--query="}, "", "unset", {}},
        {{"--query", ""}, "", "unset", {}},
        {{"--query", "-x"}, "-x", "unset", {}},          // the next word is the value, dash or not
        {{"--query", "--content"}, "--content", "unset", {}},
        {{"--query", "a", "--query", "b"}, "b", "unset", {}},  // the last value counts
        {{"--query", "a", "web"}, "a", "unset", {"web"}},
        {{"web", "--query", "a"}, "unset", "unset", {"web", "--query", "a"}},
        {{"--", "--query", "a"}, "unset", "unset", {"--query", "a"}},  // "--" is consumed
        {{"--query", "a", "--", "--"}, "a", "unset", {"--"}},
        {{"-", "--query", "a"}, "unset", "unset", {"-", "--query", "a"}},
        {{"", "--query", "a"}, "unset", "unset", {"", "--query", "a"}},
        {{"--content", "x y", "--query=q", "z"}, "q", "x y", {"z"}},
    };
    for (const auto& c : cases) {
        parsed p = parseWords(c.input);
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.query, c.query);
        EXPECT_EQ(p.content, c.content);
        EXPECT_EQ(p.rest, c.rest);
    }
}

// Presence is tracked apart from the value, which lets a command accept an empty value and still
// notice a missing option. After "--" the word "--query" is a leftover, so it does not count as
// given.
TEST(FlagSet, GivenCountsPresenceNotValue) {
    EXPECT_TRUE(parseWords({"--query="}).queryGiven);
    EXPECT_TRUE(parseWords({"--query", ""}).queryGiven);
    EXPECT_FALSE(parseWords({"--content", "x"}).queryGiven);
    EXPECT_FALSE(parseWords({"--", "--query", "x"}).queryGiven);
}

struct refusalCase {
    words input;
    std::string error;
};

// Messages name the option with one dash and without its value, so "--json=1" is reported as
// -json, while syntax errors repeat the whole word. Rejected values are quoted with control
// characters escaped: a tab appears as \t.
TEST(FlagSet, Refusals) {
    const refusalCase cases[] = {
        {{"-q", "x"}, "flag provided but not defined: -q"},
        {{"--json"}, "flag provided but not defined: -json"},
        {{"--json=1"}, "flag provided but not defined: -json"},
        {{"--Query", "x"}, "flag provided but not defined: -Query"},
        {{"--query", "a", "--nope"}, "flag provided but not defined: -nope"},
        {{"-h"}, "flag: help requested"},
        {{"--help"}, "flag: help requested"},
        {{"-help=yes"}, "flag: help requested"},
        {{"--h=1"}, "flag: help requested"},
        {{"--query"}, "flag needs an argument: -query"},
        {{"-cols"}, "flag needs an argument: -cols"},
        {{"---query", "x"}, "bad flag syntax: ---query"},
        {{"---"}, "bad flag syntax: ---"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"--cols", ""}, "invalid value \"\" for flag -cols: parse error"},
        {{"--cols=abc"}, "invalid value \"abc\" for flag -cols: parse error"},
        {{"--rows", "1.5"}, "invalid value \"1.5\" for flag -rows: parse error"},
        {{"--rows", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -rows: value out of range"},
        {{"--rows", "-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -rows: value out of range"},
        {{"--cols", "a\tb"}, "invalid value \"a\\tb\" for flag -cols: parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(parseWords(c.input).error, c.error);
    }
}

struct integerCase {
    std::string text;
    int64_t value;
    std::string error;  // "" when accepted
};

// A leading 0 selects octal, so "010" is 8 and "08" fails because 8 is no octal digit. An
// underscore may stand between digits or right after a base prefix, but not first, last or
// doubled. 0x8000000000000000 is one more than INT64_MAX, hence out of range rather than a wrapped
// negative number.
TEST(FlagSet, IntegerSyntax) {
    const integerCase cases[] = {
        {"0", 0, ""},
        {"120", 120, ""},
        {"+7", 7, ""},
        {"-40", -40, ""},
        {"010", 8, ""},
        {"0x1F", 31, ""},
        {"0X1f", 31, ""},
        {"0o17", 15, ""},
        {"0O17", 15, ""},
        {"0b101", 5, ""},
        {"0B11", 3, ""},
        {"1_000", 1000, ""},
        {"0x_ff", 255, ""},
        {"0_7", 7, ""},
        {"-0b1_0", -2, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"", 0, "parse error"},
        {"-", 0, "parse error"},
        {"+", 0, "parse error"},
        {"08", 0, "parse error"},
        {"0x", 0, "parse error"},
        {"0b2", 0, "parse error"},
        {"0xg", 0, "parse error"},
        {"1__0", 0, "parse error"},
        {"_1", 0, "parse error"},
        {"1_", 0, "parse error"},
        {" 1", 0, "parse error"},
        {"1e3", 0, "parse error"},
        {"--1", 0, "parse error"},
        {"18446744073709551616", 0, "value out of range"},
        {"0x8000000000000000", 0, "value out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -99, so a call that reports success without storing a number fails the
        // comparison below.
        int64_t value = -99;
        EXPECT_EQ(errs::text(parseInteger(c.text, value)), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// "-24" is taken as the value of -rows in spite of its dash, and 0x50 is 5 * 16 = 80. The word "x"
// then ends the options.
TEST(FlagSet, IntegerOptionsTakeTheirValues) {
    parsed p = parseWords({"--cols=0x50", "-rows", "-24", "x"});
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.cols, 80);
    EXPECT_EQ(p.rows, -24);
    EXPECT_EQ(p.rest, words{"x"});
}

}  // namespace
}  // namespace ravlo
