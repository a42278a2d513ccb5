// The duration syntax of --timeout.
#include <gtest/gtest.h>

#include "entry.h"

using namespace std::chrono;

// Gives duration texts to ravlo::parseDuration and checks the verdict and, for accepted ones, the
// exact nanosecond count. The range is that of int64_t, and both its ends are reached by mixed
// units and by sums of ns terms.
TEST(Duration, Accepted) {
    struct Case {
        const char* text;
        int64_t ns;
    } cases[] = {
        {"0", 0}, {"+0", 0}, {"-0", 0}, {"1ns", 1}, {"1us", 1000}, {"1\u00b5s", 1000}, {"1\u03bcs", 1000},
        {"200ms", 200'000'000}, {"90s", 90'000'000'000}, {"2m", 120'000'000'000}, {"1h30m", 5'400'000'000'000},
        {"1.5s", 1'500'000'000}, {".5s", 500'000'000}, {"1.s", 1'000'000'000}, {"-5s", -5'000'000'000},
        {"+2ms", 2'000'000}, {"1h1m1s1ms1us1ns", 3'661'001'001'001}, {"0.000000001s", 1},
        {"2562047h47m16.854775807s", INT64_MAX}, {"-2562047h47m16.854775808s", INT64_MIN},
        {"9223372036854775806ns1ns", INT64_MAX}, {"-9223372036854775807ns1ns", INT64_MIN},
    };
    for (const auto& c : cases) {
        // No row expects -42, so a parse that returns true without storing a result fails the
        // count check, even for the zero rows.
        nanoseconds d{-42};
        EXPECT_TRUE(ravlo::parseDuration(c.text, d)) << c.text;
        EXPECT_EQ(d.count(), c.ns) << c.text;
    }
}

// 2562047h47m16.854775808s is one nanosecond past INT64_MAX; the same text with a minus sign is
// INT64_MIN and is accepted above.
TEST(Duration, Refused) {
    for (const char* text : {"", "60", "abc", "-", "+", "s", ".s", "1", "1.5", "1x", "1 s", " 1s", "1s ", "1S",
                             "1sec", "00", "2562047h47m16.854775808s", "9223372036854775808ns", "1..5s",
                             // Terms that each fit but whose sum does not.
                             "9223372036854775808ns9223372036854775808ns5s", "-9223372036854775808ns1ns",
                             "9223372036854775807ns1ns", "2562047h2562047h", "1h2562047h"}) {
        nanoseconds d{};
        EXPECT_FALSE(ravlo::parseDuration(text, d)) << text;
    }
}
