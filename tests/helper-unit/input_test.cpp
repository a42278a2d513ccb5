/*
 * Checks how raw input records become RDP input actions, feeding bytes through
 * helper_decode_input_event and then helper_translate_input. One test pins the byte order and
 * signedness of the decoded fields. A table then pairs each record with the exact action list it
 * must give, including the records that must give none. The last test uses the most negative wheel
 * value to check that the output stays within the caller's fixed array.
 */
#include "input.h"

#include "helper_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The five 4-byte fields fill bytes 0 to 19, so the record must be at least 24 bytes long for the
// loop below to stay in range.
std::vector<uint8_t> record(uint32_t type, uint32_t x, uint32_t y, int32_t value, uint32_t flags) {
    const std::string bytes = helper_records::input_record(type, x, y, value, flags);
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    for (size_t i = 20; i < 24; ++i) b[i] = 0xEE;  // reserved bytes are never read
    return b;
}

using A = helper_input_action;

struct translate_case {
    const char* name;
    uint32_t type, x, y;
    int32_t value;
    uint32_t flags;
    std::vector<A> expected;
};

// Compares all four fields, so a stray value in a field that a kind leaves at 0 also fails the
// case.
bool same(const A& a, const A& b) { return a.kind == b.kind && a.flags == b.flags && a.a == b.a && a.b == b.b; }

}  // namespace

TEST(InputRecords, DecodesLittleEndianFields) {
    // The bytes of type all differ, so a swapped order would show as 0x04030201; x has its top bit
    // set and value is negative, which shows a wrong sign or width.
    auto b = record(0x01020304, 0xA0B0C0D0, 7, -2, 3);
    const helper_input_event e = helper_decode_input_event(b.data());
    EXPECT_EQ(e.type, 0x01020304u);
    EXPECT_EQ(e.x, 0xA0B0C0D0u);
    EXPECT_EQ(e.y, 7u);
    EXPECT_EQ(e.value, -2);
    EXPECT_EQ(e.flags, 3u);
}

TEST(InputRecords, TranslatesIntoRdpInput) {
    const A::kind_t M = A::mouse, K = A::keyboard, U = A::unicode;
    // Some expected numbers are derived: 70000 - 65536 = 4464. One wheel notch is 120 (0x78), so
    // up gives 0x0200 | 0x78 = 0x0278. Downward turns are 9-bit two's complement: 512 - 120 =
    // 0x188, giving 0x0388. One action carries at most two notches (240, 0xF0), so five notches
    // become 240 + 240 + 120. Button events expect a move to the same point first.
    const std::vector<translate_case> cases = {
        {"move", 1, 10, 20, 0, 0, {{M, 0x0800, 10, 20}}},
        {"move x 70000 keeps the low 16 bits", 1, 70000, 5, 0, 0, {{M, 0x0800, 4464, 5}}},
        {"left down", 2, 3, 4, 0, 1, {{M, 0x0800, 3, 4}, {M, 0x9000, 3, 4}}},
        {"right down", 2, 3, 4, 1, 1, {{M, 0x0800, 3, 4}, {M, 0xA000, 3, 4}}},
        {"right release", 2, 3, 4, 1, 0, {{M, 0x0800, 3, 4}, {M, 0x2000, 3, 4}}},
        {"middle down ignores other flag bits", 2, 3, 4, 2, 0xFF01, {{M, 0x0800, 3, 4}, {M, 0xC000, 3, 4}}},
        {"button 3 sends nothing", 2, 3, 4, 3, 1, {}},
        {"button -1 sends nothing", 2, 3, 4, -1, 1, {}},
        {"wheel up one notch", 3, 1, 2, 1, 0, {{M, 0x0278, 1, 2}}},
        {"wheel down one notch", 3, 1, 2, -1, 0, {{M, 0x0388, 1, 2}}},
        {"wheel two notches", 3, 1, 2, 2, 0, {{M, 0x02F0, 1, 2}}},
        {"wheel minus two notches", 3, 1, 2, -2, 0, {{M, 0x0310, 1, 2}}},
        {"horizontal wheel one notch", 3, 1, 2, 1, 2, {{M, 0x0478, 1, 2}}},
        {"wheel without rotation", 3, 1, 2, 0, 0, {{M, 0x0200, 1, 2}}},
        {"wheel of five notches is split", 3, 1, 2, 5, 0,
         {{M, 0x02F0, 1, 2}, {M, 0x02F0, 1, 2}, {M, 0x0278, 1, 2}}},
        {"wheel of minus three notches is split", 3, 1, 2, -3, 0, {{M, 0x0310, 1, 2}, {M, 0x0388, 1, 2}}},
        {"key down extended", 4, 0, 0, 0x1D, 3, {{K, 0x4100, 0x1D, 0}}},
        {"key keeps the low 8 bits", 4, 0, 0, 0x11D, 1, {{K, 0x4000, 0x1D, 0}}},
        {"key release", 4, 0, 0, 0x1E, 0, {{K, 0x8000, 0x1E, 0}}},
        {"key release extended", 4, 0, 0, 0x1E, 2, {{K, 0x8100, 0x1E, 0}}},
        {"unicode down", 6, 0, 0, 0x10041, 1, {{U, 0x4000, 0x0041, 0}}},
        {"unicode release", 6, 0, 0, 0x4E2D, 0, {{U, 0x8000, 0x4E2D, 0}}},
        {"type 257 is unknown", 257, 0, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = record(c.type, c.x, c.y, c.value, c.flags);
        helper_input_action actions[HELPER_MAX_INPUT_ACTIONS];
        const size_t n = helper_translate_input(helper_decode_input_event(bytes.data()), actions);
        // Must be an ASSERT: with a differing count the loop below could index past the end of
        // expected.
        ASSERT_EQ(n, c.expected.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(same(actions[i], c.expected[i]))
                << "action " << i << ": flags 0x" << std::hex << actions[i].flags << " a " << std::dec
                << actions[i].a << " b " << actions[i].b;
        }
    }
}

// INT32_MIN has no positive counterpart in 32 bits and would need far more actions than the array
// holds. The count must stop at HELPER_MAX_INPUT_ACTIONS, with every action a full two-notch
// downward step (512 - 240 = 0x110, so 0x0310).
TEST(InputRecords, ExtremeWheelTurnsStayBounded) {
    auto bytes = record(3, 0, 0, INT32_MIN, 0);
    helper_input_action actions[HELPER_MAX_INPUT_ACTIONS];
    const size_t n = helper_translate_input(helper_decode_input_event(bytes.data()), actions);
    EXPECT_EQ(n, HELPER_MAX_INPUT_ACTIONS);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(actions[i].flags, 0x0310);
}
