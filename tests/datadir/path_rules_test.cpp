// The lexical path rules and the text rules the resolution is built on.
#include <gtest/gtest.h>

#include "datadir/datadir_internal.h"

namespace datadir {
namespace {

// Checks path and text functions that work on strings alone, with tables of inputs and wanted
// results. cleanPath sets the normal form that the other path results follow, relPath expresses
// one path from another, and the predicates for containment, equality and collision are tested
// against the same spellings. The text rules cover trimming and caseless comparison in Unicode,
// including bytes that are not valid UTF-8.
struct Pair {
    std::string in, want;
};

// An element followed by ".." cancels out; surplus steps are kept in a relative path and dropped
// at the root. In abc/def/../../../ghi/jkl/../../../mno the first three steps remove abc and def
// and leave one "..", the next three do the same to ghi and jkl, and the result is ../../mno. A
// backslash is an ordinary character here.
TEST(PathRules, Clean) {
    const std::vector<Pair> cases{
        {"", "."}, {".", "."}, {"..", ".."}, {"../..", "../.."}, {"../../abc", "../../abc"},
        {"abc", "abc"}, {"abc/def", "abc/def"}, {"/", "/"}, {"/abc", "/abc"},
        {"abc/", "abc"}, {"a/b/c/", "a/b/c"}, {"/abc/", "/abc"},
        {"abc//def//ghi", "abc/def/ghi"}, {"//abc", "/abc"}, {"///abc", "/abc"}, {"//abc//", "/abc"},
        {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"}, {"abc/.", "abc"},
        {"abc/def/ghi/../jkl", "abc/def/jkl"}, {"abc/def/../ghi/../jkl", "abc/jkl"}, {"abc/def/..", "abc"},
        {"abc/def/../..", "."}, {"/abc/def/../..", "/"}, {"abc/def/../../..", ".."},
        {"/abc/def/../../..", "/"}, {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
        {"/../abc", "/abc"}, {"/..", "/"}, {"/../", "/"}, {"//", "/"},
        {"abc/./../def", "def"}, {"abc//./../def", "def"}, {"abc/../../././../def", "../../def"},
        {"/a/..data/b", "/a/..data/b"}, {"/a/...", "/a/..."}, {"/a\\b/", "/a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "clean " << c.in;
}

TEST(PathRules, DirectoryPartAndLastElement) {
    // The directory part is what stands before the last separator, cleaned. So "x/" gives "x", the
    // same as its last element below, and the two results do not always join back to the input.
    const std::vector<Pair> dirs{
        {"", "."}, {".", "."}, {"/.", "/"}, {"/", "/"}, {"////", "/"}, {"/foo", "/"}, {"x/", "x"},
        {"abc", "."}, {"abc/def", "abc"}, {"a/b/.x", "a/b"}, {"/a/b/", "/a/b"}, {"/a//b", "/a"},
        {"/a/../b", "/"},
    };
    for (const auto& c : dirs) EXPECT_EQ(dirPart(c.in), c.want) << "dir " << c.in;
    // Trailing separators are ignored when looking for the last element; a path of separators
    // alone gives "/", and an empty one gives ".".
    const std::vector<Pair> bases{
        {"", "."}, {".", "."}, {"/.", "."}, {"/", "/"}, {"////", "/"}, {"x/", "x"}, {"abc", "abc"},
        {"abc/def", "def"}, {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"/a/b/MacOS//", "MacOS"},
    };
    for (const auto& c : bases) EXPECT_EQ(lastElement(c.in), c.want) << "last element " << c.in;
}

TEST(PathRules, JoinAndExtension) {
    struct Join {
        std::string a, b, want;
    };
    // Empty parts are skipped, and two empty parts give "" where cleanPath alone would give ".".
    // An absolute second part does not replace the first: "/a" and "/b" give /a/b.
    const std::vector<Join> joins{
        {"a", "b", "a/b"}, {"a", "", "a"}, {"", "b", "b"}, {"/", "a", "/a"}, {"/", "", "/"},
        {"a/", "b", "a/b"}, {"a/", "", "a"}, {"", "", ""}, {"/a/b", "../c", "/a/c"}, {"/a", "/b", "/a/b"},
    };
    for (const auto& c : joins) EXPECT_EQ(joinPath(c.a, c.b), c.want) << "join " << c.a << " + " << c.b;
    // The extension runs from the last dot of the last element, so a dot in a folder name does not
    // count, and ".app" is all extension. Letter case is kept.
    const std::vector<Pair> exts{
        {"path.go", ".go"}, {"path.pb.go", ".go"}, {"a.dir/b", ""}, {"a.dir/b.go", ".go"}, {"a.dir/", ""},
        {"/x/Ravlo.APP", ".APP"}, {"/x/.app", ".app"}, {"/x/app", ""}, {"", ""},
    };
    for (const auto& c : exts) EXPECT_EQ(extension(c.in), c.want) << "extension " << c.in;
}

// Shared leading elements are dropped, each remaining base element becomes a "..", and the rest of
// the target follows: from a/b/c to a/c/d that is two steps up and then c/d. Elements are compared
// whole, so ab/cd and ab/cde share only "ab".
TEST(PathRules, RelativePath) {
    struct Rel {
        std::string base, target, want;  // want "!" for a failure
    };
    // The failing rows have no answer in the text alone: a relative and an absolute path have no
    // common start, and a base that climbs higher than its target would need the name of an
    // unknown folder to come back down.
    const std::vector<Rel> cases{
        {"a/b", "a/b", "."}, {"a/b/.", "a/b", "."}, {"a/b", "a/b/.", "."}, {"./a/b", "a/b", "."},
        {"a/b", "./a/b", "."}, {"ab/cd", "ab/cde", "../cde"}, {"ab/cd", "ab/c", "../c"},
        {"a/b", "a/b/c/d", "c/d"}, {"a/b", "a/b/../c", "../c"}, {"a/b/../c", "a/b", "../b"},
        {"a/b/c", "a/c/d", "../../c/d"}, {"a/b", "c/d", "../../c/d"}, {"a/b/c/d", "a/b", "../.."},
        {"a/b/c/d/", "a/b/", "../.."}, {"../../a/b", "../../a/b/c/d", "c/d"}, {"/a/b", "/a/b", "."},
        {"/ab/cd", "/ab/cde", "../cde"}, {"/a/b/c", "/a/c/d", "../../c/d"},
        {"/../../a/b", "/../../a/b/c/d", "c/d"}, {".", "a/b", "a/b"}, {".", "..", ".."},
        {"/", "/a/b", "a/b"}, {"/a/b", "/", "../.."}, {"/a", "/a/..data", "..data"},
        {"..", ".", "!"}, {"..", "a", "!"}, {"../..", "..", "!"}, {"a", "/a", "!"}, {"/a", "a", "!"},
    };
    for (const auto& c : cases) {
        auto [rel, ok] = relPath(c.base, c.target);
        if (c.want == "!") {
            EXPECT_FALSE(ok) << "rel " << c.base << " -> " << c.target << " gave " << rel;
        } else {
            EXPECT_TRUE(ok) << "rel " << c.base << " -> " << c.target;
            EXPECT_EQ(rel, c.want) << "rel " << c.base << " -> " << c.target;
        }
    }
}

TEST(TextRules, TrimUsesUnicodeWhiteSpace) {
    // White space is cut at both ends only. In the row ending in \xc2 the blank before that byte
    // survives, because the broken byte itself stops the trim.
    const std::vector<Pair> cases{
        {"", ""}, {" ", ""}, {" \t\n\v\f\r", ""},
        {" \t/data/x\r\n", "/data/x"},
        {"\u0085\u00a0\u1680\u2000\u2003\u2028\u2029\u205f\u3000x\u3000\u0085", "x"},
        {"\ufeff/x", "\ufeff/x"},          // a byte-order mark is no white space
        {"\u200b/x\u200b", "\u200b/x\u200b"},  // nor is a zero-width space
        {"  \xff/x \xc2", "\xff/x \xc2"},   // bytes that are not UTF-8 stop the trim
        {"a b", "a b"},
    };
    // PrintToString escapes the odd bytes, which would otherwise garble a failure message.
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << "trim " << testing::PrintToString(c.in);
    EXPECT_TRUE(isBlank("\u3000\n"));
    EXPECT_FALSE(isBlank("\ufeff"));
}

TEST(TextRules, EqualFoldUsesSimpleCaseFolding) {
    struct Fold {
        std::string a, b;
        bool want;
    };
    // Folding maps one character to one character, so "ß" does not equal "ss". Equal texts can
    // still differ in byte length: "K" is one byte and the Kelvin sign three, so lengths cannot be
    // compared as a shortcut. A malformed byte equals only the same byte, not the replacement
    // character.
    const std::vector<Fold> cases{
        {"Ravlo", "rAVLO", true}, {"/Apps/ravlo", "/Apps/Ravlo", true}, {"ravlo", "ravl", false},
        {"ravl", "ravlo", false}, {"", "", true}, {"K", "\u212a", true},  // Kelvin sign
        {"\u03a3", "\u03c2", true},                                      // capital and final sigma
        {"\u01c5", "\u01c6", true}, {"\u00e9", "\u00c9", true},
        {"\u00df", "ss", false},       // no full folding
        {"\u0130", "i", false},        // dotted capital I has no simple folding
        {".APP", ".app", true}, {".apq", ".app", false},
        {"\xff", "\xff", true}, {"\xff", "\xfe", false}, {"\xff", "\ufffd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalFold(c.a, c.b), c.want) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    }
}

// The only difference between the two containment predicates is the folder itself: "/a" is within
// "/a" but no descendant of it. Both sides are cleaned first, and a shared text prefix is not
// enough, as "/ab" under "/a" shows.
TEST(Predicates, WithinDescendantSameAndProtected) {
    struct Two {
        std::string base, target;
        bool descendant, within;
    };
    // The row "/a" and "/a/../..data" cleans to /..data, which is reached by ../..data and so lies
    // outside, whereas /a/..data is reached by ..data and lies inside.
    const std::vector<Two> cases{
        {"/a", "/a/b", true, true}, {"/a", "/a", false, true}, {"/a/", "/a//", false, true},
        {"/a", "/ab", false, false}, {"/a", "/a/.data", true, true},
        // Only an element that is exactly ".." steps up; a name that merely begins with it does not.
        {"/a", "/a/..data", true, true}, {"/a", "/a/...", true, true}, {"/a", "/a/..data/x", true, true},
        {"/a", "/a/../..data", false, false}, {"/a/..b", "/a/..b/c", true, true}, {"a", "a/..b", true, true},
        {"/a", "/a/b/../..", false, false}, {"/a", "/", false, false}, {"/", "/a", true, true},
        {"a", "/a/b", false, false}, {"/A", "/a/b", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isDescendant(c.base, c.target), c.descendant) << c.base << " / " << c.target;
        EXPECT_EQ(isWithin(c.base, c.target), c.within) << c.base << " / " << c.target;
    }
    EXPECT_TRUE(samePath("/a/b/", "/a//b"));
    // Unlike the collision test below, this comparison respects letter case.
    EXPECT_FALSE(samePath("/Users/bob", "/users/bob"));

    // Protected means made up solely of separators, and here the backslash counts as one.
    for (const char* p : {"/", "//", "\\", "/\\", "\\/\\"}) EXPECT_TRUE(isProtectedRoot(p)) << p;
    // The text is taken as it stands: "/." would clean to the root but is not recognised, so
    // callers need to pass a cleaned path.
    for (const char* p : {"/a", "\\a", "/.", "a"}) EXPECT_FALSE(isProtectedRoot(p)) << p;
}

// A collision means that the candidate folder has the program's own path once both are cleaned and
// letter case is ignored along the whole path, not just in the last element.
TEST(Predicates, CollidesWithProgram) {
    struct Two {
        std::string program, candidate;
        bool want;
    };
    // A blank program path collides with nothing, not even with an equally blank candidate. The
    // last row uses the Kelvin sign to show that the comparison follows Unicode folding and not
    // just ASCII.
    const std::vector<Two> cases{
        {"/Apps/ravlo", "/Apps/Ravlo", true}, {"/Apps//ravlo/", "/Apps/./Ravlo", true},
        {"/Apps/RAVLO", "/Apps/Ravlo", true}, {"/Apps/ravlo-cli", "/Apps/Ravlo", false},
        {"/apps/ravlo", "/Apps/Ravlo", true}, {"", "/Apps/Ravlo", false}, {" ", " ", false},
        {"/x/\u212aey", "/x/key", true},
    };
    for (const auto& c : cases) EXPECT_EQ(collidesWithProgram(c.program, c.candidate), c.want) << c.program;
}

}  // namespace
}  // namespace datadir
