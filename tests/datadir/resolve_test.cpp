// Resolve on real trees: precedence of the sources, the portable marker, bundles, links, and the
// failures with their exact messages.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "datadir/datadir.h"
#include "datadir/datadir_internal.h"
#include "errs/errs.h"
#include "temp_tree.h"

namespace datadir {
namespace {

// Every case starts from this tree: a home folder, a configuration folder, a program folder and
// a data folder; "@" is the tree's root.
const std::vector<std::string> baseTree{"home/", "config/", "app/ravlo-cli", "data/x/", "file"};

// The expected resolution, its paths still written with "@" until the test expands them. The
// constructor's defaults fit a program in @/app with no marker, so Want{"@/data/x", "flag"} is a
// complete expectation.
struct Want {
    Want(std::string root, std::string source, bool portable = false, std::string marker = "",
         bool fromMarkerContent = false, std::string executableDir = "@/app")
        : root(std::move(root)), source(std::move(source)), portable(portable), marker(std::move(marker)),
          fromMarkerContent(fromMarkerContent), executableDir(std::move(executableDir)) {}
    std::string root, source;
    // Does not follow from the source. With a marker in @/app, the flag @/app/data expects true,
    // while the flag @/data/x beside @/Apps/portable expects false.
    bool portable;
    // Expected even when the flag or the environment won, since a marker that was found is
    // reported though its content is not used.
    std::string marker;  // MarkerPath
    // True where the marker's first line named the directory, false where an empty, blank or
    // comment marker led to the default folder; the source is "portable" in both cases.
    bool fromMarkerContent;
    std::string executableDir;
};

// One row of the table. Rows fill the members by position, so a new member belongs at the end with
// a default, or every row has to change.
struct Case {
    // Also becomes the test's name after characters other than letters and digits turn into
    // underscores, so two rows must still differ after that change.
    const char* name;
    std::vector<std::string> entries;  // added to the base tree
    std::string flag, environment;
    std::string executable = "@/app/ravlo-cli";
    // A value selects the success checks; an empty one expects a failure and a resolution with
    // nothing filled in.
    std::optional<Want> want;      // the resolution on success
    // Stays null where the failure is known by its message alone, as for @/file/x, whose parent is
    // a regular file.
    errs::error err = nullptr;     // the value recognisable in the failure
    // May contain "@", which is expanded before the comparison, so a message can name paths of the
    // temporary tree.
    std::string message = "";      // the failure's whole message
};

// These strings must stand above the table: objects in one source file are initialised in the
// order of their definitions, and the rows build their messages from them.
const std::string targetMissing = "portable marker points at a missing data directory：";
const std::string wouldReplace = "portable data directory would replace the program file itself：";
// The program's file name goes between the two parts in its own letters: @/Apps//RAVLO yields
// RAVLO, though the data folder is spelled Ravlo.
const std::string wouldReplaceTail =
    " 与数据目录在同一文件夹且大小写不敏感的系统上会被当成同一个路径，请重命名程序文件，或用 --data-dir 指定别处的数据目录";

// In the entries a trailing slash makes a folder, "=" gives a file its content and "->" makes a
// link. The bundle rows fix the search order: for a program in @/Apps/Ravlo.app/Contents/MacOS,
// that folder is tried first and then @/Apps. The dot-dot rows require containment to go by whole
// path elements: from @/app, a link to ..data is a folder inside it, while ../..data is outside,
// although both begin with two dots.
const std::vector<Case> cases{
    // Precedence.
    {"default when nothing is given", {}, "", "", "@/app/ravlo-cli", Want{"@/config/Ravlo", "default"}},
    {"blank environment counts as unset", {}, "", " \t\r\n", "@/app/ravlo-cli", Want{"@/config/Ravlo", "default"}},
    {"flag is trimmed", {}, "  @/data/x \n", "", "@/app/ravlo-cli", Want{"@/data/x", "flag"}},
    {"flag beats environment", {}, "@/data/x", "@/home/env", "@/app/ravlo-cli", Want{"@/data/x", "flag"}},
    {"blank flag gives way to environment", {}, " ", "@/home/env", "@/app/ravlo-cli",
     Want{"@/home/env", "environment"}},
    {"environment beats the marker", {"app/portable=@/data/x"}, "", "@/home/env", "@/app/ravlo-cli",
     Want{"@/home/env", "environment", false, "@/app/portable"}},
    {"invalid marker is not read with a flag", {"app/portable=not absolute"}, "@/app/data", "", "@/app/ravlo-cli",
     Want{"@/app/data", "flag", true, "@/app/portable"}},
    {"invalid marker is not read with the environment", {"app/portable=not absolute"}, "", "@/data/x",
     "@/app/ravlo-cli", Want{"@/data/x", "environment", false, "@/app/portable"}},
    {"bad environment is not replaced by the marker", {"app/portable"}, "", "data", "@/app/ravlo-cli", std::nullopt,
     errMustBeAbsolute, "data directory must be absolute: data"},

    // Candidates that are refused or accepted.
    {"relative flag", {}, "data", "", "@/app/ravlo-cli", std::nullopt, errMustBeAbsolute,
     "data directory must be absolute: data"},
    {"tilde is not expanded", {}, " ~/data", "", "@/app/ravlo-cli", std::nullopt, errMustBeAbsolute,
     "data directory must be absolute: ~/data"},
    {"root", {}, "/", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: /"},
    {"root twice", {}, "//", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: /"},
    {"above root", {}, "/../", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: /"},
    {"home", {}, "@/home", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: @/home"},
    {"home with a trailing separator", {}, "@/home/", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: @/home"},
    {"home through a link", {"h -> @/home"}, "@/h", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: @/home"},
    {"home in the environment", {}, "", "@/home", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: @/home"},
    {"below home is fine", {}, "@/home/a/b/c", "", "@/app/ravlo-cli", Want{"@/home/a/b/c", "flag"}},
    {"home in other letters is fine", {}, "@/HOME", "", "@/app/ravlo-cli", Want{"@/HOME", "flag"}},
    {"missing tail below a link", {"link -> @/real", "real/"}, "@/link/new/deeper", "", "@/app/ravlo-cli",
     Want{"@/real/new/deeper", "flag"}},
    {"regular file", {}, "@/file", "", "@/app/ravlo-cli", Want{"@/file", "flag"}},
    {"element that is a file", {}, "@/file/x", "", "@/app/ravlo-cli", std::nullopt, nullptr,
     "resolve data directory @/file/x: lstat @/file/x: not a directory"},

    // The marker's content.
    {"empty marker", {"app/portable"}, "", "", "@/app/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"blank marker", {"app/portable= \r\n\t\n"}, "", "", "@/app/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"comment wins over a later path", {"app/portable=# note\n@/data/x\n"}, "", "", "@/app/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"marker names a folder", {"app/portable=@/data/x\r\n"}, "", "", "@/app/ravlo-cli",
     Want{"@/data/x", "portable", true, "@/app/portable", true}},
    {"marker names a folder, more lines follow", {"app/portable=@/data/x\nanything\n~/y"}, "", "", "@/app/ravlo-cli",
     Want{"@/data/x", "portable", true, "@/app/portable", true}},
    {"marker names a link", {"app/portable=@/d", "d -> @/data/x"}, "", "", "@/app/ravlo-cli",
     Want{"@/data/x", "portable", true, "@/app/portable", true}},
    {"marker names a file", {"app/portable=@/file"}, "", "", "@/app/ravlo-cli",
     Want{"@/file", "portable", true, "@/app/portable", true}},
    {"marker with a byte-order mark", {"app/portable=\ufeff@/data/x"}, "", "", "@/app/ravlo-cli", std::nullopt,
     errMarkerInvalid,
     "portable marker content is invalid：\"\\ufeff@/data/x\" 不是绝对路径（标记文件 @/app/portable "
     "应留空，或只写一行绝对路径）"},
    {"marker with a relative path", {"app/portable=data/x\n"}, "", "", "@/app/ravlo-cli", std::nullopt,
     errMarkerInvalid,
     "portable marker content is invalid：\"data/x\" 不是绝对路径（标记文件 @/app/portable 应留空，或只写一行绝对路径）"},
    {"marker names a missing folder", {"app/portable=@/data/gone//"}, "", "", "@/app/ravlo-cli", std::nullopt,
     errMarkerTargetMissing, targetMissing + "@/data/gone（标记文件 @/app/portable）"},
    {"marker names a missing folder below a link", {"app/portable=@/l/gone", "l -> @/data"}, "", "",
     "@/app/ravlo-cli", std::nullopt, errMarkerTargetMissing, targetMissing + "@/data/gone（标记文件 @/app/portable）"},
    {"marker names the root", {"app/portable=/"}, "", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: /"},
    {"marker names home", {"app/portable=@/home"}, "", "", "@/app/ravlo-cli", std::nullopt, errProtectedLocation,
     "data directory points at a protected location: @/home"},

    // Where the marker is looked for.
    {"folder named portable is ignored", {"app/portable/"}, "", "", "@/app/ravlo-cli",
     Want{"@/config/Ravlo", "default"}},
    {"marker reached through a link", {"real-marker", "app/portable -> @/real-marker"}, "", "", "@/app/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"dangling marker link is passed over", {"app/portable -> @/nowhere"}, "", "", "@/app/ravlo-cli",
     Want{"@/config/Ravlo", "default"}},
    {"beside the bundle", {"Apps/Ravlo.app/Contents/MacOS/ravlo-cli", "Apps/portable"}, "", "",
     "@/Apps/Ravlo.app/Contents/MacOS/ravlo-cli",
     Want{"@/Apps/Ravlo", "portable", true, "@/Apps/portable", false, "@/Apps/Ravlo.app/Contents/MacOS"}},
    {"program folder before the bundle",
     {"Apps/Ravlo.app/Contents/MacOS/ravlo-cli", "Apps/portable", "Apps/Ravlo.app/Contents/MacOS/portable"}, "", "",
     "@/Apps/Ravlo.app/Contents/MacOS/ravlo-cli",
     Want{"@/Apps/Ravlo.app/Contents/MacOS/Ravlo", "portable", true, "@/Apps/Ravlo.app/Contents/MacOS/portable", false,
          "@/Apps/Ravlo.app/Contents/MacOS"}},
    {"beside the bundle from Resources/bin", {"Apps/Ravlo.app/Contents/Resources/bin/ravlo-cli", "Apps/portable"}, "",
     "", "@/Apps/Ravlo.app/Contents/Resources/bin/ravlo-cli",
     Want{"@/Apps/Ravlo", "portable", true, "@/Apps/portable", false, "@/Apps/Ravlo.app/Contents/Resources/bin"}},
    {"bundle in capitals", {"Apps/Ravlo.APP/Contents/MacOS/ravlo-cli", "Apps/portable"}, "", "",
     "@/Apps/Ravlo.APP/Contents/MacOS/ravlo-cli",
     Want{"@/Apps/Ravlo", "portable", true, "@/Apps/portable", false, "@/Apps/Ravlo.APP/Contents/MacOS"}},
    {"contents in small letters is no bundle", {"Apps/Ravlo.app/contents/MacOS/ravlo-cli", "Apps/portable"}, "", "",
     "@/Apps/Ravlo.app/contents/MacOS/ravlo-cli",
     Want{"@/config/Ravlo", "default", false, "", false, "@/Apps/Ravlo.app/contents/MacOS"}},
    {"macos in small letters is no bundle", {"Apps/Ravlo.app/Contents/macos/ravlo-cli", "Apps/portable"}, "", "",
     "@/Apps/Ravlo.app/Contents/macos/ravlo-cli",
     Want{"@/config/Ravlo", "default", false, "", false, "@/Apps/Ravlo.app/Contents/macos"}},
    {"flag beside the bundle counts as portable", {"Apps/Ravlo.app/Contents/MacOS/ravlo-cli", "Apps/portable"},
     "@/Apps/data", "", "@/Apps/Ravlo.app/Contents/MacOS/ravlo-cli",
     Want{"@/Apps/data", "flag", true, "@/Apps/portable", false, "@/Apps/Ravlo.app/Contents/MacOS"}},

    // The program path and its folder.
    {"program started through a link", {"Apps/Ravlo.app/Contents/MacOS/ravlo-cli", "Apps/portable",
                                         "usr/local/bin/ravlo-cli -> @/Apps/Ravlo.app/Contents/MacOS/ravlo-cli"},
     "", "", "@/usr/local/bin/ravlo-cli", Want{"@/config/Ravlo", "default", false, "", false, "@/usr/local/bin"}},
    {"marker beside the program link", {"Apps/Ravlo.app/Contents/MacOS/ravlo-cli", "usr/local/bin/portable",
                                        "usr/local/bin/ravlo-cli -> @/Apps/Ravlo.app/Contents/MacOS/ravlo-cli"},
     "", "", "@/usr/local/bin/ravlo-cli",
     Want{"@/usr/local/bin/Ravlo", "portable", true, "@/usr/local/bin/portable", false, "@/usr/local/bin"}},
    {"program folder is a link", {"app/portable", "bin -> app"}, "", "", "@/bin/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"program folder cannot be resolved", {}, "@/data/x", "", "@/file/sub/ravlo-cli", std::nullopt, nullptr,
     "resolve executable directory: lstat @/file/sub: not a directory"},
    {"program folder may be missing", {}, "", "", "@/gone/ravlo-cli",
     Want{"@/config/Ravlo", "default", false, "", false, "@/gone"}},

    // The default folder beside an empty marker.
    {"program named like the folder", {"Apps/ravlo", "Apps/portable"}, "", "", "@/Apps/ravlo", std::nullopt,
     errWouldReplaceProgram, wouldReplace + "ravlo" + wouldReplaceTail},
    {"program named like the folder in capitals", {"Apps/RAVLO", "Apps/portable"}, "", "", "@/Apps//RAVLO",
     std::nullopt, errWouldReplaceProgram, wouldReplace + "RAVLO" + wouldReplaceTail},
    {"program named like the folder, a flag given", {"Apps/ravlo", "Apps/portable"}, "@/data/x", "", "@/Apps/ravlo",
     Want{"@/data/x", "flag", false, "@/Apps/portable", false, "@/Apps"}},
    {"default folder links outside", {"app/portable", "app/Ravlo -> @/elsewhere", "elsewhere/"}, "", "",
     "@/app/ravlo-cli", std::nullopt, errEscapesProgramDir,
     "portable data directory escapes the program directory: Ravlo resolves to @/elsewhere, outside @/app"},
    {"default folder is a dangling link", {"app/portable", "app/Ravlo -> @/elsewhere/x"}, "", "", "@/app/ravlo-cli",
     Want{"@/app/Ravlo", "portable", true, "@/app/portable"}},
    {"default folder links inside", {"app/portable", "app/Ravlo -> @/app/data", "app/data/"}, "", "",
     "@/app/ravlo-cli", Want{"@/app/data", "portable", true, "@/app/portable"}},
    {"default folder links to a dot-dot name", {"app/portable", "app/Ravlo -> ..data", "app/..data/"}, "", "",
     "@/app/ravlo-cli", Want{"@/app/..data", "portable", true, "@/app/portable"}},
    {"default folder links past the base to a dot-dot name", {"app/portable", "app/Ravlo -> ../..data", "..data/"},
     "", "", "@/app/ravlo-cli", std::nullopt, errEscapesProgramDir,
     "portable data directory escapes the program directory: Ravlo resolves to @/..data, outside @/app"},
    {"flag naming a dot-dot folder beside the marker", {"app/portable", "app/..data/"}, "@/app/..data", "",
     "@/app/ravlo-cli", Want{"@/app/..data", "flag", true, "@/app/portable"}},
    {"default folder links back to the base", {"app/portable", "app/Ravlo -> ."}, "", "", "@/app/ravlo-cli",
     Want{"@/app", "portable", true, "@/app/portable"}},
};

// GoogleTest finds this through the namespace of Case, so it has to stay there; failures then show
// the row's name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ResolveTable : public testing::TestWithParam<Case> {};

// Builds a fresh tree for the row, expands "@" in its inputs, runs Resolve and compares every
// field. For "marker names a link", app/portable holds @/d, d links to @/data/x, and the root must
// come back as @/data/x with source "portable".
TEST_P(ResolveTable, Resolves) {
    const Case& c = GetParam();
    TempTree tree;
    tree.add(baseTree);
    // Added second, on top of the base tree, so a row lists only what it needs beyond the common
    // folders.
    tree.add(c.entries);

    Options options;
    // Text without "@" passes through as it is, so rows can hand Resolve a relative "data", a bare
    // "/" or nothing but blanks.
    options.Flag = tree.at(c.flag);
    options.Environment = tree.at(c.environment);
    options.Executable = tree.at(c.executable);
    const std::string home = tree.at("@/home");
    const std::string config = tree.at("@/config");
    // Fixed lookups keep the real HOME and XDG_CONFIG_HOME out of the table. They make @/home the
    // protected home and @/config/Ravlo the default on whatever machine runs the tests.
    options.LookupHomeDir = [home] { return std::pair<std::string, errs::error>{home, nullptr}; };
    options.LookupConfigDir = [config] { return std::pair<std::string, errs::error>{config, nullptr}; };

    auto [got, err] = Resolve(options);
    if (c.want) {
        ASSERT_EQ(err, nullptr) << errs::text(err);
        EXPECT_EQ(got.Root, tree.at(c.want->root));
        EXPECT_EQ(got.Source, c.want->source);
        EXPECT_EQ(got.Portable, c.want->portable);
        EXPECT_EQ(got.ExecutableDir, tree.at(c.want->executableDir));
        // When the row names no marker the expected text is empty, so this also checks that none
        // is reported.
        EXPECT_EQ(got.MarkerPath, tree.at(c.want->marker));
        EXPECT_EQ(got.FromMarkerContent, c.want->fromMarkerContent);
    } else {
        ASSERT_NE(err, nullptr) << "resolved to " << got.Root;
        // The whole text is compared, so a change of wording or of an added prefix shows up here
        // even when the error value stays the same.
        EXPECT_EQ(errs::text(err), tree.at(c.message));
        if (c.err) {
            EXPECT_TRUE(errs::Is(err, c.err));
        }
        // A failure must leave no partial result: program folder and marker may already be known
        // when the candidate is refused, yet neither may be handed out.
        EXPECT_EQ(got.Root, "");
        EXPECT_EQ(got.Source, "");
        EXPECT_EQ(got.ExecutableDir, "");
        EXPECT_EQ(got.MarkerPath, "");
        EXPECT_FALSE(got.Portable);
        EXPECT_FALSE(got.FromMarkerContent);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. "marker with a byte-order mark" becomes marker_with_a_byte_order_mark.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveTable, testing::ValuesIn(cases), [](const auto& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Environment variables of this process, restored at the end.
class ScopedEnv {
public:
    // A null value removes the variable, while an empty string sets it to nothing. The old value
    // is copied before the change, since setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Runs at the end of the enclosing block, also when a failed ASSERT returns early, so later
    // tests see the former environment.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    // Empty means the variable was unset before, and the destructor then removes it again instead
    // of leaving an empty one.
    std::optional<std::string> old_;
};

// Leaves both lookups of Options unset, so Resolve has to find home and configuration through the
// process environment. Each block sets the two variables anew and shares the same options.
TEST(ResolvePlatform, HomeAndConfigurationFromTheEnvironment) {
    TempTree tree;
    tree.add({"home/", "xdg/", "app/ravlo-cli"});
    Options options;
    options.Executable = tree.at("@/app/ravlo-cli");
    {
        ScopedEnv home("HOME", tree.at("@/home").c_str());
        // Removed explicitly, because a value inherited from the machine would take the place of
        // the .config folder below HOME.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        auto [got, err] = Resolve(options);
        ASSERT_EQ(err, nullptr) << errs::text(err);
        EXPECT_EQ(got.Root, tree.at("@/home/.config/Ravlo"));
        EXPECT_EQ(got.Source, "default");

        // Home taken from the variable is protected just like an injected one, here with a
        // trailing slash that must not hide the match.
        options.Flag = tree.at("@/home/");
        EXPECT_TRUE(errs::Is(Resolve(options).second, errProtectedLocation));
        // The options are reused below, and a flag left in place would win over the default under
        // test.
        options.Flag.clear();
    }
    {
        ScopedEnv home("HOME", tree.at("@/home").c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", tree.at("@/xdg").c_str());
        EXPECT_EQ(Resolve(options).first.Root, tree.at("@/xdg/Ravlo"));
    }
    {
        // A relative XDG_CONFIG_HOME is ignored.
        ScopedEnv home("HOME", tree.at("@/home").c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(Resolve(options).first.Root, tree.at("@/home/.config/Ravlo"));
    }
    {
        // An empty HOME counts as not defined, so with XDG_CONFIG_HOME gone too there is no
        // default folder to offer.
        ScopedEnv home("HOME", "");
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        auto [got, err] = Resolve(options);
        EXPECT_EQ(errs::text(err), "resolve user config directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
        EXPECT_EQ(got.Root, "");
        // Without a home there is no home test.
        options.Flag = tree.at("@/home");
        // The same folder was refused in the first block; it passes here because there is no home
        // to compare it with.
        EXPECT_EQ(Resolve(options).first.Root, tree.at("@/home"));
    }
}

TEST(ResolvePlatform, EnvironmentOverrideIsUntrimmed) {
    {
        ScopedEnv env("RAVLO_DATA_DIR", nullptr);
        EXPECT_EQ(EnvironmentOverride(), "");
    }
    {
        ScopedEnv env("RAVLO_DATA_DIR", "");
        EXPECT_EQ(EnvironmentOverride(), "");
    }
    {
        // The blanks must survive, as this function returns the raw value. Trimming belongs to
        // Resolve, which treats an environment value of nothing but blanks as unset.
        ScopedEnv env("RAVLO_DATA_DIR", " /data/x\t");
        EXPECT_EQ(EnvironmentOverride(), " /data/x\t");
    }
}

// An executable of nothing but blanks is treated as not given, and Resolve falls back to the
// program that is running.
TEST(ResolvePlatform, BlankExecutableIsTheRunningProgram) {
    TempTree tree;
    tree.add({"data/"});
    Options options;
    options.Executable = " \t";
    // Gives the data directory outright, so the outcome does not depend on a default folder of the
    // machine.
    options.Flag = tree.at("@/data");
    auto [got, err] = Resolve(options);
    ASSERT_EQ(err, nullptr) << errs::text(err);
    // The expected folder comes from the kernel's link to the running file, independently of
    // ProgramPath.
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(got.ExecutableDir, self);
}

// The injected operations: the caller's own lookups and their failures.
TEST(ResolveInjected, LookupsAndTheirFailures) {
    TempTree tree;
    tree.add({"app/ravlo-cli", "Users/bob/Library/Application Support/"});
    // Makes a lookup with a fixed answer. Path and error are captured by value, because the lookup
    // is stored in the options and called after this function has returned.
    const auto lookup = [](std::string path, errs::error err = nullptr) {
        return [path, err] { return std::pair<std::string, errs::error>{path, err}; };
    };
    Options options;
    options.Executable = tree.at("@/app/ravlo-cli");
    options.LookupHomeDir = lookup(tree.at("@/Users/bob"));

    // The macOS layout, given as the configuration folder.
    options.LookupConfigDir = lookup(tree.at("@/Users/bob/Library/Application Support"));
    EXPECT_EQ(Resolve(options).first.Root, tree.at("@/Users/bob/Library/Application Support/Ravlo"));

    // Kept in a variable because errs::Is below looks for this very value: the prefix Resolve puts
    // before the message must wrap the error, not replace it.
    const errs::error noHome = errs::New("$HOME is not defined");
    options.LookupConfigDir = lookup("", noHome);
    auto [none, err] = Resolve(options);
    EXPECT_EQ(errs::text(err), "resolve user config directory: $HOME is not defined");
    EXPECT_TRUE(errs::Is(err, noHome));

    // A lookup that succeeds with nothing but blanks is a failure of its own, with its own
    // message. Joining such an answer with Ravlo would not give an absolute path.
    options.LookupConfigDir = lookup(" \n");
    EXPECT_EQ(errs::text(Resolve(options).second), "user config directory is empty");

    // A failed home lookup is no failure; there is just no home test.
    options.LookupHomeDir = lookup("", noHome);
    options.Flag = tree.at("@/Users/bob");
    // With a working lookup this path would be the protected home; the failed lookup only switches
    // that comparison off.
    EXPECT_EQ(Resolve(options).first.Root, tree.at("@/Users/bob"));
}

// Replaces single operations of Resolve to reach states that are hard to produce on disk. The
// steps build on one another: options and tree are carried along, and each new StatPath takes the
// place of the one before.
TEST(ResolveInjected, MarkerStatusAndReadFailures) {
    TempTree tree;
    tree.add({"app/ravlo-cli", "app/portable/", "home/", "config/"});
    Options options;
    options.Executable = tree.at("@/app/ravlo-cli");
    const std::string marker = tree.at("@/app/portable");
    // A status that calls the folder a file: the read then fails.
    options.StatPath = [marker](const std::string& p) -> std::pair<FileStatus, errs::error> {
        // Only the marker's status is made up. Other paths go to platformStat, so the rest of
        // Resolve still sees the real tree.
        if (p == marker) return {FileStatus{false}, nullptr};
        return platformStat(p);
    };
    auto [got, err] = Resolve(options);
    EXPECT_EQ(errs::text(err), tree.at("read portable marker @/app/portable: read @/app/portable: is a directory"));

    // A marker that vanishes between its status and the read counts as empty.
    const std::string vanished = tree.at("@/app2/portable");
    // No portable file is created here, so the made-up status announces a marker that the read
    // cannot find.
    tree.add({"app2/ravlo-cli"});
    options.Executable = tree.at("@/app2/ravlo-cli");
    options.StatPath = [vanished](const std::string& p) -> std::pair<FileStatus, errs::error> {
        if (p == vanished) return {FileStatus{false}, nullptr};
        return platformStat(p);
    };
    // Assigns into the existing got and err, so both hold the latest call's result and nothing of
    // the failure before it.
    std::tie(got, err) = Resolve(options);
    ASSERT_EQ(err, nullptr) << errs::text(err);
    EXPECT_EQ(got.Root, tree.at("@/app2/Ravlo"));
    EXPECT_EQ(got.Source, "portable");

    // Any failed status of the marker's target counts as missing.
    tree.write("app2/portable", tree.at("@/config"));
    options.StatPath = [](const std::string& p) -> std::pair<FileStatus, errs::error> {
        // The folder @/config exists and can be opened; only the reported status fails, so the
        // refusal must come from the status check.
        if (p.ends_with("/config")) return {FileStatus{}, errs::PathErr("stat", p, EACCES)};
        return platformStat(p);
    };
    std::tie(got, err) = Resolve(options);
    EXPECT_TRUE(errs::Is(err, errMarkerTargetMissing));
    // The cause is deliberately not recognisable: the permission error is reported as a missing
    // target, unlike the program folder's failure below, which keeps it.
    EXPECT_FALSE(errs::Is(err, errs::Permission));

    // A link-resolution failure of the program folder ends Resolve even with a good flag.
    options.Flag = tree.at("@/config");
    // Fails for every path it is given. The message names @/app2 and not @/config, which shows
    // that the program folder is resolved before the flag's directory.
    options.ResolveLinks = [](const std::string& p) -> std::pair<std::string, errs::error> {
        return {"", errs::PathErr("lstat", p, EACCES)};
    };
    std::tie(got, err) = Resolve(options);
    EXPECT_EQ(errs::text(err), tree.at("resolve executable directory: lstat @/app2: permission denied"));
    EXPECT_TRUE(errs::Is(err, errs::Permission));
}

TEST(ResolveMarker, TargetWithANulByteIsRefused) {
    TempTree tree;
    tree.add({"app/ravlo-cli", "data/x/"});
    // The length is needed, since a string built from the literal alone would end at the NUL and
    // add nothing. A C call given this path would stop at the same place and see the existing
    // data/x.
    const std::string target = tree.at("@/data/x") + std::string("\0y", 2);
    tree.write("app/portable", target + "\n");
    Options options;
    options.Executable = tree.at("@/app/ravlo-cli");
    auto [got, err] = Resolve(options);
    // Compared with the NUL inside, so the message must carry the target in full. The newline
    // written after it ends the marker's first line and is not part of the path.
    EXPECT_EQ(errs::text(err), "resolve data directory " + target + ": lstat " + target + ": invalid argument");
    EXPECT_EQ(got.Root, "");
}

// A data directory of a hundred thousand missing elements, from the marker or from the flag.
TEST(ResolveMarker, VeryLongTarget) {
    TempTree tree;
    tree.add({"app/ravlo-cli"});
    std::string target = tree.at("@/missing");
    // Each round adds two characters, giving 200,000 beyond the start, far above the 4096 bytes
    // Linux accepts in one path. Resolving therefore cannot pass the whole text to one system
    // call, nor recurse deeply for each element.
    for (int i = 0; i < 100000; ++i) target += "/a";
    tree.write("app/portable", target + "\n");
    Options options;
    options.Executable = tree.at("@/app/ravlo-cli");
    auto [got, err] = Resolve(options);
    // Cut to 200 characters, because the message may repeat the huge path.
    EXPECT_TRUE(errs::Is(err, errMarkerTargetMissing)) << errs::text(err).substr(0, 200);
    options.Flag = target;
    // The same path is accepted from the flag: a flag may name a directory that does not exist
    // yet, while a marker's target must be there. The missing tail holds no links, so it comes
    // back unchanged.
    std::tie(got, err) = Resolve(options);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(got.Root, target);
    EXPECT_EQ(got.Source, "flag");
}

}  // namespace
}  // namespace datadir
