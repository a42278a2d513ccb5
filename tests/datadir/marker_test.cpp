// The portable marker's content rules and the application-bundle layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"
#include "errs/errs.h"
#include "temp_tree.h"

namespace datadir {
namespace {

// Writes marker files, reads them back with ReadMarkerTarget and compares the target or the full
// error text, then checks macOSBundleRoot on plain path strings. A marker gives one of three
// answers: a directory, no directory and no error, or an error with an empty target. This helper
// builds the message for invalid content from the already quoted line and the marker's path, so
// its wording and punctuation must match the program's exactly.
std::string invalidMessage(const std::string& quotedLine, const std::string& marker) {
    return "portable marker content is invalid：" + quotedLine + " 不是绝对路径（标记文件 " + marker +
           " 应留空，或只写一行绝对路径）";
}

// The first line that is not blank settles the matter, and later lines are not consulted. If it
// starts with "#" the marker names nothing, even when a valid path follows; if it is not absolute
// the marker is invalid, as with "~/x" before "/data/x".
TEST(MarkerContent, FirstLineDecides) {
    struct Case {
        std::string content;
        std::string target;   // the directory named, "" for none
        std::string quoted;   // the quoted first line of an invalid marker
    };
    // A target is trimmed and cleaned, so "/data//x/./y/../z/" gives /data/x/z, while blanks
    // inside it stay. A byte-order mark is not trimmed and thus makes the line invalid. The quoted
    // form escapes tabs, quotes, backslashes and bytes that are not UTF-8.
    const std::vector<Case> cases{
        {"", "", ""},
        {" \n\r\n\t \u3000", "", ""},
        {"# where the data lives\n/data/x\n", "", ""},
        {"  #/data/x", "", ""},
        {"/data/x", "/data/x", ""},
        {"/data/x\r\n", "/data/x", ""},
        {"\r\n  /data/x \t\r\nnot a path\n", "/data/x", ""},
        {"/data/x\n~/y", "/data/x", ""},
        {"/data//x/./y/../z/", "/data/x/z", ""},
        {"/data/x y\n", "/data/x y", ""},
        {"\ufeff/data/x\n", "", "\"\\ufeff/data/x\""},
        {"data/x", "", "\"data/x\""},
        {"~/x\n/data/x", "", "\"~/x\""},
        {"rel\t\"q\"\\ \r\n", "", "\"rel\\t\\\"q\\\"\\\\\""},
        {"\xff/x", "", "\"\\xff/x\""},
    };
    TempTree tree;
    const std::string marker = tree.at("@/portable");
    for (const auto& c : cases) {
        // The same file is rewritten for each row, so the marker path in the expected message
        // stays constant.
        tree.write("portable", c.content);
        auto [target, err] = ReadMarkerTarget(marker);
        if (c.quoted.empty()) {
            EXPECT_EQ(err, nullptr) << testing::PrintToString(c.content) << ": " << errs::text(err);
            EXPECT_EQ(target, c.target) << testing::PrintToString(c.content);
        } else {
            ASSERT_NE(err, nullptr) << testing::PrintToString(c.content);
            EXPECT_TRUE(errs::Is(err, errMarkerInvalid));
            EXPECT_EQ(errs::text(err), invalidMessage(c.quoted, marker));
            EXPECT_EQ(target, "");
        }
    }
}

TEST(MarkerContent, MissingMarkerAndReadFailure) {
    TempTree tree;
    tree.add({"dir/"});
    auto [none, noneErr] = ReadMarkerTarget(tree.at("@/portable"));
    // A missing marker is an ordinary state, answered like an empty one: no error and no target.
    EXPECT_EQ(noneErr, nullptr);
    EXPECT_EQ(none, "");

    auto [dirTarget, dirErr] = ReadMarkerTarget(tree.at("@/dir"));
    // A directory can be opened but not read, so the message says "read" where the permission test
    // expects "open".
    EXPECT_EQ(errs::text(dirErr), tree.at("read portable marker @/dir: read @/dir: is a directory"));
    EXPECT_FALSE(errs::Is(dirErr, errs::NotExist));
}

TEST(MarkerContent, MarkerWithoutReadPermission) {
    // The superuser may open a file of mode 0, so the expected refusal would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempTree tree;
    tree.write("locked", "/data/x");
    ASSERT_EQ(::chmod(tree.at("@/locked").c_str(), 0), 0);
    auto [locked, lockedErr] = ReadMarkerTarget(tree.at("@/locked"));
    EXPECT_EQ(errs::text(lockedErr), tree.at("read portable marker @/locked: open @/locked: permission denied"));
    // The system error must remain reachable beneath the two layers of text.
    EXPECT_TRUE(errs::Is(lockedErr, errs::Permission));
}

// A marker that never ends or never answers is refused at once; a regular one is read up to the
// 64 MiB bound and no further.
TEST(MarkerContent, OnlyARegularFileWithinTheBoundIsRead) {
    TempTree tree;
    // A link to an endless device: the refusal must go by the kind of file the link leads to,
    // since reading would never reach an end.
    tree.add({"zero -> /dev/zero"});
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(tree.at("@/fifo").c_str(), 0600), 0);
    constexpr off_t bound = 64 * 1024 * 1024;
    tree.write("full", "/data/x\n");
    // Growing a file with truncate fills it with NUL bytes up to 67,108,864 bytes. They come after
    // the first line break, so the target is still /data/x.
    ASSERT_EQ(::truncate(tree.at("@/full").c_str(), bound), 0);
    tree.write("over", "/data/x\n");
    // One byte beyond the bound is refused although the first line is valid; the content is not
    // cut off and used.
    ASSERT_EQ(::truncate(tree.at("@/over").c_str(), bound + 1), 0);

    auto [full, fullErr] = ReadMarkerTarget(tree.at("@/full"));
    EXPECT_EQ(fullErr, nullptr) << errs::text(fullErr);
    EXPECT_EQ(full, "/data/x");
    const std::pair<std::string, std::string> refused[] = {
        {"@/fifo", "read portable marker @/fifo: open @/fifo: not a regular file"},
        {"@/zero", "read portable marker @/zero: open @/zero: not a regular file"},
        {"@/over", "read portable marker @/over: read @/over: file is larger than 64 MiB"},
    };
    for (const auto& [marker, message] : refused) {
        auto [target, err] = ReadMarkerTarget(tree.at(marker));
        EXPECT_EQ(errs::text(err), tree.at(message));
        // NotExist would make a refused marker look like an absent one, and the directory it names
        // would be ignored silently.
        EXPECT_FALSE(errs::Is(err, errs::NotExist)) << marker;
        EXPECT_EQ(target, "");
    }
}

// Two layouts count, Contents/MacOS and Contents/Resources/bin, and the answer is the folder that
// holds the bundle. Only the .app ending ignores letter case; the inner folder names must match
// exactly. The path is cleaned first, so doubled or trailing separators do no harm, but a folder
// deeper than these two does not match.
TEST(BundleLayout, FolderHoldingTheBundle) {
    struct Case {
        std::string dir, want;  // want "" for no bundle
    };
    const std::vector<Case> cases{
        {"/Apps/Ravlo.app/Contents/MacOS", "/Apps"},
        {"/Apps/Ravlo.app/Contents/Resources/bin", "/Apps"},
        {"/Apps/Ravlo.app/Contents/Resources/bin/", "/Apps"},
        {"/Apps//Ravlo.app/./Contents/MacOS/", "/Apps"},
        {"/Apps/Ravlo.APP/Contents/MacOS", "/Apps"},
        {"/Apps/.app/Contents/MacOS", "/Apps"},
        {"/Ravlo.app/Contents/MacOS", "/"},
        {"/Apps/Ravlo.app/contents/MacOS", ""},
        {"/Apps/Ravlo.app/Contents/macos", ""},
        {"/Apps/Ravlo.app/Contents/Resources/Bin", ""},
        {"/Apps/Ravlo.app/Contents/resources/bin", ""},
        {"/Apps/Ravlo.app/Contents/bin", ""},
        {"/Apps/Ravlo.app/Contents", ""},
        {"/Apps/Ravlo/Contents/MacOS", ""},
        {"/Apps/Ravlo.app.bak/Contents/MacOS", ""},
        {"/Apps/Ravlo.app/Contents/MacOS/sub", ""},
    };
    for (const auto& c : cases) {
        auto [parent, found] = macOSBundleRoot(c.dir);
        // An empty want doubles as "not found". That is unambiguous because a bundle directly
        // under the root gives "/", not an empty string.
        EXPECT_EQ(found, !c.want.empty()) << c.dir;
        EXPECT_EQ(parent, c.want) << c.dir;
    }
}

}  // namespace
}  // namespace datadir
