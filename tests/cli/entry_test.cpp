// The HTTP exchange end to end: the built ravlo-cli against the fake application.
#include <gtest/gtest.h>

#include "fakeapp.h"
#include "runcli.h"

using fakeapp::FakeApp;
using fakeapp::Reply;
using fakeapp::runCli;

TEST(Entry, HelpNeedsHandshake) {
    FakeApp app;
    auto r = runCli(app.args({"help"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 1357u);
    EXPECT_EQ(r.err, "");
}
