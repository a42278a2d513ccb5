// The first error of a run becomes one line on standard error and an exit status.
#include <gtest/gtest.h>

#include "entry.h"
#include "usage_text.h"

using namespace ravlo;

// Builds errors as a run could end with them, hands them to exitCodeFor and compares the whole
// text written and the status returned. The class of an error is found through wrapping, and when
// several are joined a usage error outranks an unauthorized one, which outranks an unreachable
// app. The remaining tests pin the texts of the fixed error values and how dispatch reads the
// words after a command. Output goes into stringWriter objects, so nothing reaches the real
// streams.
TEST(ExitCode, OrderAndLines) {
    // Shared by three rows because the text is fixed: for an unauthorized error, context such as
    // "ctx" is dropped, while the usage and unreachable rows keep theirs ("outer: ", "dial: ").
    const std::string unauthorizedLine =
        "ravlo-cli: unauthorized: the handshake token is not accepted (restart the app or re-read the handshake "
        "file)\n";
    const errs::error usage = newUsageError("open: expects exactly one hostID");
    struct Case {
        const char* name;
        errs::error err;
        std::string line;
        int status;
    } cases[] = {
        {"usage", usage, "ravlo: open: expects exactly one hostID\n" + kUsage, 1},
        {"wrapped usage", errs::Context("outer", usage), "ravlo: outer: open: expects exactly one hostID\n" + kUsage, 1},
        {"usage before unauthorized", errs::Wrap("both", {usage, errUnauthorized}), "ravlo: both\n" + kUsage, 1},
        {"unauthorized", errUnauthorized, unauthorizedLine, 4},
        {"wrapped unauthorized", errs::Context("ctx", errUnauthorized), unauthorizedLine, 4},
        {"unauthorized before cannot reach", errs::Wrap("x", {cannotReach("c"), errUnauthorized}), unauthorizedLine, 4},
        {"cannot reach", cannotReach(errs::New("connection refused")),
         "ravlo-cli: cannot reach the Ravlo app: connection refused\n", 2},
        {"wrapped cannot reach", errs::Context("dial", cannotReach("eof")),
         "ravlo-cli: dial: cannot reach the Ravlo app: eof\n", 2},
        {"api error", newAPIError(500, "INTERNAL", "boom"), "ravlo: INTERNAL: boom (HTTP 500)\n", 5},
        {"conflict", newAPIError(409, "CONFLICT", "file changed since the expected hash"),
         "ravlo: CONFLICT: file changed since the expected hash (HTTP 409)\n", 5},
        {"api error without message", newAPIError(404, "NOT_FOUND", ""), "ravlo: NOT_FOUND (HTTP 404)\n", 5},
        {"decode", errs::Context("decode status", errs::New("bad")), "ravlo: decode status: bad\n", 5},
        {"write output", writeOutput(*std::make_unique<fdWriter>(-1), "x"),
         "ravlo: write output: bad file descriptor\n", 5},
    };
    for (const auto& c : cases) {
        // A fresh writer per row, since the comparison covers the complete text and not just its
        // end.
        stringWriter err;
        EXPECT_EQ(exitCodeFor(c.err, err), c.status) << c.name;
        EXPECT_EQ(err.text, c.line) << c.name;
    }
}

TEST(ExitCode, FixedValuesKeepTheirText) {
    EXPECT_EQ(errCannotReach->message(), "cannot reach the Ravlo app");
    EXPECT_EQ(errUnauthorized->message(), "unauthorized");
    EXPECT_EQ(errHandshakeMissing->message(), "handshake file is missing or invalid");
    // The cause must not hide the kind: exitCodeFor can give status 2 only if the fixed value is
    // still found beneath the added text.
    EXPECT_TRUE(errs::Is(cannotReach(errs::New("x")), errCannotReach));
}

TEST(Dispatch, LeadingJsonWords) {
    struct Case {
        std::vector<std::string> words;
        bool json;
    } cases[] = {
        {{}, false}, {{"--json"}, true}, {{"--json", "--json"}, true}, {{"x", "--json"}, false}, {{"--json=1"}, false},
    };
    for (const auto& k : cases) {
        stringWriter out, err;
        // A new client per row keeps a jsonOutput set by one row from leaking into the next. Only
        // leading --json words count, so {"x", "--json"} leaves it false.
        client c;
        c.stdOut = &out;
        c.stdErr = &err;
        EXPECT_EQ(dispatch(c, "help", k.words), nullptr);
        EXPECT_EQ(c.jsonOutput, k.json);
        EXPECT_EQ(out.text, kUsage);
    }
    stringWriter out, err;
    client c;
    c.stdOut = &out;
    c.stdErr = &err;
    // Command names are matched by exact case, so "HELP" is a usage error although "help"
    // succeeds.
    auto e = dispatch(c, "HELP", {});
    ASSERT_NE(errs::As<usageError>(e), nullptr);
    EXPECT_EQ(e->message(), "unknown command \"HELP\"");
}
