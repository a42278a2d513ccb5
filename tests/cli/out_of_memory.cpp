// A failed allocation anywhere inside call ends it with std::bad_alloc, which the program turns
// into "ravlo: out of memory" and status 5, and never into some other error. The failures are
// injected through the replaced global operator new, one at a time, into the calling thread
// only, so this runs as a program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "client.h"
#include "fakeapp.h"
#include "replaced_new.h"

namespace {

thread_local long allocationsBeforeFailure = -1;  // -1: none armed
thread_local bool failureInjected = false;

}  // namespace

void* testAllocate(std::size_t size) noexcept {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        failureInjected = true;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    return std::malloc(size == 0 ? 1 : size);
}

namespace {

using namespace std::chrono_literals;

TEST(CallOutOfMemory, EachFailedAllocationEndsTheCallWithOutOfMemory) {
    fakeapp::FakeApp app;
    const std::string answer = R"({"version":"1.0","pid":7,"hostCount":2,"sessionCount":1})";
    app.on("GET", "/v1/status", fakeapp::Reply::json(200, answer));
    ravlo::stringWriter out, err;
    ravlo::client c;
    c.baseURL = app.baseURL();
    c.bearerToken = app.token();
    c.timeout = 10s;
    c.stdOut = &out;
    c.stdErr = &err;

    // The n-th allocation of the call fails, for every n until the call needs fewer.
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ravlo::callResult r;
        bool outOfMemory = false;
        failureInjected = false;
        allocationsBeforeFailure = n;
        try {
            r = c.call("GET", "/v1/status");
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        allocationsBeforeFailure = -1;
        if (!failureInjected) {
            ASSERT_EQ(r.err, nullptr) << errs::text(r.err);
            EXPECT_EQ(r.body, answer);
            EXPECT_GT(n, 20);  // the sweep went through the whole exchange
            break;
        }
        ASSERT_TRUE(outOfMemory) << "ended with " << (r.err ? errs::text(r.err) : "success");
        ASSERT_LT(n, 100000);
    }
}

}  // namespace
