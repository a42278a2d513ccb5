// call and print of the client record against the fake application, in process.
#include <gtest/gtest.h>

#include "client.h"
#include "fakeapp.h"

using fakeapp::FakeApp;
using fakeapp::Reply;

namespace {

struct Call : ::testing::Test {
    FakeApp app;
    ravlo::stringWriter out, err;
    ravlo::client c;
    void SetUp() override {
        c.baseURL = app.baseURL();
        c.bearerToken = app.token();
        c.timeout = std::chrono::seconds(10);
        c.stdOut = &out;
        c.stdErr = &err;
    }
};

TEST_F(Call, SendsBearerTokenAndAccept) {
    auto r = c.call("GET", "/v1/status");
    ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
    auto reqs = app.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/v1/status");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer test-token");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].headerCount("Content-Type"), 0u);
}

}  // namespace
