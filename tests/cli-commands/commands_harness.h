// Table-driven runs of the built ravlo-cli against the fake application: each case scripts the
// application's answers, runs one command line, and compares standard output, standard error,
// the exit status and the request the application received, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entry.h"
#include "fakeapp.h"
#include "runcli.h"

namespace clitest {

struct Route {
    std::string method;
    std::string path;
    fakeapp::Reply reply;
};

struct SentRequest {
    std::string method;
    std::string target;
    std::string body;
};

struct Case {
    Case(std::string name, std::vector<std::string> args, std::vector<Route> routes, std::string out,
         std::string err, int status, std::optional<SentRequest> request = std::nullopt, std::string cwd = {})
        : name(std::move(name)), args(std::move(args)), routes(std::move(routes)), out(std::move(out)),
          err(std::move(err)), status(status), request(std::move(request)), cwd(std::move(cwd)) {}

    std::string name;
    std::vector<std::string> args;  // the words after "--handshake <path>"
    std::vector<Route> routes;      // answers; unscripted routes get the fake's defaults
    std::string out;
    std::string err;
    int status;
    std::optional<SentRequest> request;  // nullopt: the application must receive nothing
    std::string cwd;                     // working directory of the run, default the test's
};

// "ravlo: <message>\n" followed by the usage text: how a usage error ends a run.
inline std::string usage(const std::string& message) {
    return "ravlo: " + message + "\n" + std::string(ravlo::usageText());
}

// An expected standard error that ends in kAnyReason matches any one-line reason there: the
// wording of the JSON reader's messages is not the commands' own.
inline const std::string kAnyReason = "<any reason>";

inline void expectErr(const std::string& actual, const std::string& expected) {
    if (expected.size() < kAnyReason.size() ||
        expected.compare(expected.size() - kAnyReason.size(), kAnyReason.size(), kAnyReason) != 0) {
        EXPECT_EQ(actual, expected);
        return;
    }
    const std::string prefix = expected.substr(0, expected.size() - kAnyReason.size());
    EXPECT_EQ(actual.substr(0, prefix.size()), prefix) << actual;
    EXPECT_GT(actual.size(), prefix.size() + 1) << actual;
    EXPECT_EQ(actual.find('\n', prefix.size()), actual.size() - 1) << actual;
}

inline fakeapp::Reply json(const std::string& body, int status = 200) { return fakeapp::Reply::json(status, body); }

inline void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    fakeapp::FakeApp app;
    for (const auto& route : c.routes) app.on(route.method, route.path, route.reply);
    fakeapp::RunOptions options;
    options.cwd = c.cwd;
    fakeapp::RunResult r = fakeapp::runCli(app.args(c.args), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, c.out);
    expectErr(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    std::vector<fakeapp::Request> received = app.requests();
    if (!c.request) {
        EXPECT_EQ(received.size(), 0u);
        return;
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, c.request->method);
    EXPECT_EQ(received[0].target, c.request->target);
    EXPECT_EQ(received[0].body, c.request->body);
}

inline void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) runCase(c);
}

}  // namespace clitest
