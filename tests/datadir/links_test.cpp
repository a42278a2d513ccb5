// Symbolic-link resolution and candidate normalisation on a real tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "datadir/datadir_internal.h"
#include "errs/errs.h"
#include "temp_tree.h"

namespace datadir {
namespace {

// Builds a small tree of folders and links for each test and runs platformResolveLinks,
// resolveDirectory and normalizeRoot on it. They build on one another: the first follows links and
// fails on anything missing, the second accepts a missing tail and keeps it behind the resolved
// part, and the third adds the rules for a data directory, namely trimming, the absolute form and
// the protected places. The latter two take the link resolver as an argument, which lets some
// tests pass a stub. In paths and expected messages "@" stands for the root of the tree, filled in
// by tree.at.
class Links : public testing::Test {
protected:
    void SetUp() override {
        tree.add({"real/a/", "other/", "x/", "file",
                  "link -> @/real",       // absolute target
                  "rel -> real",          // relative target, from the link's folder
                  "real/up -> ../other",  // relative target with a step up
                  "chain -> link",        // a link to a link
                  "dangle -> @/nowhere", "loop1 -> loop2", "loop2 -> loop1", "real/a/self -> ."});
    }
    TempTree tree;
};

// Link targets are resolved in turn until none is left: @/chain/a goes to @/link/a, then to
// @/real/a. A relative target starts from the folder holding the link, so @/link/up becomes
// @/real/up and then, by "../other", @/other. "self -> ." stays in the same folder however often
// it is repeated.
TEST_F(Links, ResolvesEveryLinkElementByElement) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"@/real/a", "@/real/a"},     {"@/link/a", "@/real/a"},         {"@/rel/a", "@/real/a"},
        {"@/chain/a", "@/real/a"},    {"@/real/up", "@/other"},         {"@/link/up", "@/other"},
        {"@/link/../x", "@/x"},       {"@/link/a/self/self", "@/real/a"}, {"@//link/./a/", "@/real/a"},
        {"@/real/a/../../link", "@/real"}, {"/", "/"},
    };
    for (const auto& [in, want] : cases) {
        auto [got, err] = platformResolveLinks(tree.at(in));
        EXPECT_EQ(err, nullptr) << in << ": " << errs::text(err);
        EXPECT_EQ(got, tree.at(want)) << in;
    }
}

// The distinction matters to resolveDirectory, which may step over a missing element but must
// report any other fault. The message names the path reached when the lookup failed, not the one
// passed in: @/link/b fails as @/real/b, and @/dangle as @/nowhere.
TEST_F(Links, FailuresTellMissingFromOtherFaults) {
    struct Fail {
        std::string in;
        bool notExist;
        std::string message;
    };
    const std::vector<Fail> cases{
        {"@/missing/x", true, "lstat @/missing: no such file or directory"},
        {"@/dangle", true, "lstat @/nowhere: no such file or directory"},
        {"@/link/b", true, "lstat @/real/b: no such file or directory"},
        {"@/file/x", false, "lstat @/file/x: not a directory"},
        {"@/file/", false, "lstat @/file/: not a directory"},
        {"@/loop1/x", false, ""},
    };
    for (const auto& c : cases) {
        auto [got, err] = platformResolveLinks(tree.at(c.in));
        ASSERT_NE(err, nullptr) << c.in << " gave " << got;
        EXPECT_EQ(errs::Is(err, errs::NotExist), c.notExist) << c.in << ": " << errs::text(err);
        // An empty message leaves the wording open; for the link loop only a failure that is not
        // NotExist is required.
        if (!c.message.empty()) {
            EXPECT_EQ(errs::text(err), tree.at(c.message));
        }
    }
}

TEST_F(Links, PathWithANulByteNamesNothing) {
    // The system calls would see only "@/real"; the whole path must not be taken for it.
    const std::string withNul = tree.at("@/real") + std::string("\0/a", 3);
    auto [got, err] = platformResolveLinks(withNul);
    EXPECT_EQ(errs::text(err), "lstat " + withNul + ": invalid argument");
    // Were this NotExist, callers would treat the path as merely absent and carry on with it.
    EXPECT_FALSE(errs::Is(err, errs::NotExist));
    EXPECT_EQ(errs::text(platformStat(withNul).second), "stat " + withNul + ": invalid argument");
    EXPECT_EQ(errs::text(ReadMarkerTarget(withNul).second),
              "read portable marker " + withNul + ": open " + withNul + ": invalid argument");
}

TEST_F(Links, RelativePathStaysRelative) {
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the results are checked.
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    auto [got, err] = platformResolveLinks("rel/a");
    // "real/.." cancels out, "rel" leads to "real", and "up" there points to ../other, which
    // leaves "other" with no leading folder.
    auto [up, upErr] = platformResolveLinks("real/../rel/up");
    auto [absolute, absErr] = platformResolveLinks("link/a");  // an absolute target leaves the relative form
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(got, "real/a");
    EXPECT_EQ(upErr, nullptr);
    EXPECT_EQ(up, "other");
    EXPECT_EQ(absErr, nullptr);
    EXPECT_EQ(absolute, tree.at("@/real/a"));
}

// The part that exists is resolved and the rest is appended unchanged: for @/link/new/deeper,
// @/link gives @/real and "new/deeper" follows. In @/dangle/x the link itself counts as missing,
// so its name stays in the result and its target is not used.
TEST_F(Links, ResolveDirectoryKeepsTheMissingTailAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"@/link/new/deeper", "@/real/new/deeper"},  // nothing is created
        {"@/dangle/x", "@/dangle/x"},                // a dangling link counts as missing
        {"@/chain", "@/real"},
        {"@/link/a/self/self/new/x/y/z", "@/real/a/new/x/y/z"},
        {"@/rel/a/b/c/d/e/f/g/new", "@/real/a/b/c/d/e/f/g/new"},
        {"@/rel/a/b/c/d/e/f/g/n1/n2/n3/n4/n5/n6/n7/n8/n9", "@/real/a/b/c/d/e/f/g/n1/n2/n3/n4/n5/n6/n7/n8/n9"},
        {"/", "/"},
    };
    // Gives the two deep cases a long existing part, so that the border between resolved and
    // missing elements lies far down the path.
    tree.add({"real/a/b/c/d/e/f/g/"});
    for (const auto& [in, want] : cases) {
        auto [got, err] = resolveDirectory(tree.at(in), platformResolveLinks);
        EXPECT_EQ(err, nullptr) << in << ": " << errs::text(err);
        EXPECT_EQ(got, tree.at(want)) << in;
    }
    EXPECT_FALSE(tree.exists("real/new"));

    // A regular file in the middle is a real fault and must not be taken for a missing tail.
    auto [got, err] = resolveDirectory(tree.at("@/file/x/y"), platformResolveLinks);
    EXPECT_EQ(errs::text(err), tree.at("lstat @/file/x/y: not a directory"));
    EXPECT_TRUE(errs::Is(resolveDirectory("", platformResolveLinks).second, errOverrideEmpty));

    // With nothing existing the path comes back cleaned, element by element.
    const ResolveLinksFunc nothing = [](const std::string& p) {
        return std::pair<std::string, errs::error>{"", errs::PathErr("lstat", p, ENOENT)};
    };
    EXPECT_EQ(resolveDirectory("/a/b/c", nothing).first, "/a/b/c");
}

// A tail of a hundred thousand missing elements: resolved without deep recursion, the tail kept
// as written.
TEST_F(Links, VeryLongMissingTail) {
    std::string tail;
    // Adds 200,000 bytes, far more than system calls accept as one path, so success depends on the
    // missing element being noticed early.
    for (int i = 0; i < 100000; ++i) tail += "/a";
    auto [got, err] = resolveDirectory(tree.at("@/link/missing") + tail, platformResolveLinks);
    // The error text would contain the huge path; the cut keeps a failure report readable.
    EXPECT_EQ(err, nullptr) << errs::text(err).substr(0, 200);
    EXPECT_EQ(got, tree.at("@/real/missing") + tail);
    // The empty home switches the home test off, leaving just the trimming, the absolute form and
    // the resolution.
    auto [root, rootErr] = normalizeRoot(tree.at("@/missing") + tail, "", platformResolveLinks);
    EXPECT_EQ(rootErr, nullptr);
    EXPECT_EQ(root, tree.at("@/missing") + tail);
}

TEST_F(Links, NormalizeRoot) {
    const std::string home = tree.at("@/real");
    struct Case {
        std::string value, want;  // want: the directory, or the whole error message
        errs::error err;
    };
    // Values are trimmed first, and neither "~" nor "$HOME" is expanded, so both count as
    // relative. The protected test sees the resolved path: @/link is refused because it leads to
    // the home folder @/real. Folders below home, such as @/real/new, are allowed.
    const std::vector<Case> cases{
        {" \t@/link/a\n", "@/real/a", nullptr},
        {"@/link/new", "@/real/new", nullptr},
        {"@/REAL", "@/REAL", nullptr},  // letter case counts in the home test
        {"@/file", "@/file", nullptr},  // nothing checks for a folder
        {"data", "data directory must be absolute: data", errMustBeAbsolute},
        {" ~/data ", "data directory must be absolute: ~/data", errMustBeAbsolute},
        {"$HOME/x", "data directory must be absolute: $HOME/x", errMustBeAbsolute},
        {"/", "data directory points at a protected location: /", errProtectedLocation},
        {"//", "data directory points at a protected location: /", errProtectedLocation},
        {"/../", "data directory points at a protected location: /", errProtectedLocation},
        {"/\\", "data directory points at a protected location: /\\", errProtectedLocation},
        {"@/real", "data directory points at a protected location: @/real", errProtectedLocation},
        {"@/real/", "data directory points at a protected location: @/real", errProtectedLocation},
        {"@/link", "data directory points at a protected location: @/real", errProtectedLocation},
        {"@/real/a/..", "data directory points at a protected location: @/real", errProtectedLocation},
        {"@/file/x", "resolve data directory @/file/x: lstat @/file/x: not a directory", nullptr},
    };
    for (const auto& c : cases) {
        auto [dir, err] = normalizeRoot(tree.at(c.value), home, platformResolveLinks);
        // A failing row is known by its err value or, when no fixed error applies, by a wanted
        // text that starts with "resolve ". In both cases the returned directory must be empty.
        if (c.err || c.want.rfind("resolve ", 0) == 0) {
            ASSERT_NE(err, nullptr) << c.value << " gave " << dir;
            EXPECT_EQ(errs::text(err), tree.at(c.want));
            if (c.err) {
                EXPECT_TRUE(errs::Is(err, c.err)) << c.value;
            }
            EXPECT_EQ(dir, "");
        } else {
            EXPECT_EQ(err, nullptr) << c.value << ": " << errs::text(err);
            EXPECT_EQ(dir, tree.at(c.want)) << c.value;
        }
    }
    for (const char* blank : {"", " \t\r\n", "\u3000"}) {
        // Compared directly and not through errs::Is, so a blank value must yield errOverrideEmpty
        // itself with no text around it. The ideographic space U+3000 counts as blank too.
        EXPECT_EQ(normalizeRoot(blank, home, platformResolveLinks).second, errOverrideEmpty);
    }
    // Home given through a link, or with a trailing separator, is the same home.
    EXPECT_TRUE(errs::Is(normalizeRoot(tree.at("@/real"), tree.at("@/link/"), platformResolveLinks).second,
                         errProtectedLocation));
    // No home, no home test.
    EXPECT_EQ(normalizeRoot(tree.at("@/real"), " ", platformResolveLinks).first, tree.at("@/real"));
}

TEST(NormalizeRootHome, HomeThatCannotBeResolvedSkipsTheTest) {
    // Resolves /x to /h but fails for /h itself, which is the home passed below.
    const ResolveLinksFunc links = [](const std::string& p) -> std::pair<std::string, errs::error> {
        if (p == "/x") return {"/h", nullptr};
        return {"", errs::PathErr("lstat", p, EACCES)};
    };
    auto [dir, err] = normalizeRoot("/x", "/h", links);
    EXPECT_EQ(err, nullptr);
    // The result has the same text as the home, yet it is accepted: the comparison needs a
    // resolved home, and a fault in finding one must not block the directory.
    EXPECT_EQ(dir, "/h");
}

}  // namespace
}  // namespace datadir
