/*
 * Turns 24-byte input records into RDP input calls and sends them in order. A record is decoded,
 * translated into zero or more actions and handed to the queue, which sends them at once on an
 * active connection and otherwise holds them. Each submit flushes first, so held actions go out
 * ahead of newer ones.
 */
#include "input.h"

#include "output.h"

#include <freerdp/freerdp.h>
#include <freerdp/input.h>

#include <new>

namespace {

// Each byte is widened before its shift; a plain int shifted by 24 could reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The pointer flags and the key flags are separate sets: 0x8000 means pressed for a button but
// released for a key, so the two must not be mixed.
constexpr uint16_t kMove = 0x0800;
constexpr uint16_t kDown = 0x8000;
constexpr uint16_t kWheel = 0x0200;
constexpr uint16_t kHWheel = 0x0400;
constexpr uint16_t kKeyDown = 0x4000;
constexpr uint16_t kKeyRelease = 0x8000;
constexpr uint16_t kKeyExtended = 0x0100;
constexpr int32_t kNotch = 120;
constexpr int32_t kMaxNotchesPerEvent = 2;  // 240 units fits the 9-bit field; 360 does not

// Coordinates are cut to 16 bits, not clamped: 65536 becomes 0.
helper_input_action mouse(uint16_t flags, const helper_input_event& e) {
    return {helper_input_action::mouse, flags, static_cast<uint16_t>(e.x & 0xFFFF),
            static_cast<uint16_t>(e.y & 0xFFFF)};
}

}  // namespace

// Only the first 20 bytes are decoded; the last four of the record are not read.
helper_input_event helper_decode_input_event(const uint8_t bytes[HELPER_INPUT_EVENT_SIZE]) {
    helper_input_event e{};
    e.type = le32(bytes);
    e.x = le32(bytes + 4);
    e.y = le32(bytes + 8);
    e.value = static_cast<int32_t>(le32(bytes + 12));
    e.flags = le32(bytes + 16);
    return e;
}

size_t helper_translate_input(const helper_input_event& e,
                              helper_input_action actions[HELPER_MAX_INPUT_ACTIONS]) {
    // The meaning of the bits depends on the type: bit 0 is pressed for buttons and keys, bit 1 is
    // the horizontal axis for the wheel and the extended flag for keys.
    const bool bit0 = (e.flags & 1u) != 0;
    const bool bit1 = (e.flags & 2u) != 0;
    switch (e.type) {
        case HELPER_EVENT_MOUSE_MOVE:
            actions[0] = mouse(kMove, e);
            return 1;
        case HELPER_EVENT_MOUSE_BUTTON: {
            static constexpr uint16_t buttons[3] = {0x1000, 0x2000, 0x4000};
            // As an unsigned number a negative value becomes very large, so the one comparison
            // below rejects it too.
            const auto index = static_cast<uint32_t>(e.value);
            if (index > 2) return 0;
            // The move goes first so that the pointer is already in place when the button changes.
            // Value 0 with bit 0 set gives a move and then flags 0x9000.
            actions[0] = mouse(kMove, e);
            actions[1] = mouse(static_cast<uint16_t>(buttons[index] | (bit0 ? kDown : 0)), e);
            return 2;
        }
        case HELPER_EVENT_WHEEL: {
            const uint16_t axis = bit1 ? kHWheel : kWheel;
            // Rotation in 64-bit so that extreme values cannot overflow; at most
            // HELPER_MAX_INPUT_ACTIONS events of two notches are sent for very large turns.
            int64_t notches = e.value;
            size_t count = 0;
            // The body runs at least once, so a value of 0 still yields one event without
            // rotation. A value of 5 becomes steps of 2, 2 and 1; beyond 64 notches the rest is
            // dropped.
            do {
                int64_t step = notches;
                if (step > kMaxNotchesPerEvent) step = kMaxNotchesPerEvent;
                if (step < -kMaxNotchesPerEvent) step = -kMaxNotchesPerEvent;
                // Masking keeps the two's-complement form in nine bits: -1 notch is -120, which
                // becomes 0x188, and -2 notches become 0x110.
                const auto rotation = static_cast<uint16_t>(static_cast<int32_t>(step) * kNotch) & 0x01FF;
                actions[count++] = mouse(static_cast<uint16_t>(axis | rotation), e);
                notches -= step;
            } while (notches != 0 && count < HELPER_MAX_INPUT_ACTIONS);
            return count;
        }
        case HELPER_EVENT_KEY:
            // A release is sent as its own flag, not as the absence of the pressed one. The
            // scancode keeps only its low eight bits; the extended prefix travels in the flags.
            actions[0] = {helper_input_action::keyboard,
                          static_cast<uint16_t>((bit0 ? kKeyDown : kKeyRelease) | (bit1 ? kKeyExtended : 0)),
                          static_cast<uint16_t>(static_cast<uint32_t>(e.value) & 0xFF), 0};
            return 1;
        case HELPER_EVENT_UNICODE:
            actions[0] = {helper_input_action::unicode, bit0 ? kKeyDown : kKeyRelease,
                          static_cast<uint16_t>(static_cast<uint32_t>(e.value) & 0xFFFF), 0};
            return 1;
        // Close, clipboard and resize records end up here as well and produce no input call.
        default:
            return 0;
    }
}

bool helper_send_input(rdpInput* input, const helper_input_action* actions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const helper_input_action& a = actions[i];
        BOOL ok = FALSE;
        switch (a.kind) {
            case helper_input_action::mouse:
                ok = freerdp_input_send_mouse_event(input, a.flags, a.a, a.b);
                break;
            case helper_input_action::keyboard:
                ok = freerdp_input_send_keyboard_event(input, a.flags, static_cast<UINT8>(a.a));
                break;
            case helper_input_action::unicode:
                ok = freerdp_input_send_unicode_keyboard_event(input, a.flags, a.a);
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// True means sent, held or dropped: only a failed call on an active connection counts as an error.
bool helper_input_queue::submit(rdpContext* context, const helper_input_action* actions, size_t count) {
    if (count == 0) return true;
    if (!flush(context)) return false;
    if (freerdp_is_active_state(context)) return helper_send_input(context->input, actions, count);
    // Both being empty marks the first input of a pause, so the notice appears once per pause and
    // not once per record.
    if (held_.empty() && dropped_ == 0)
        helper_line("FreeRDP helper 连接正在重新激活，输入事件暂存到激活后发送\n");
    for (size_t i = 0; i < count; ++i) {
        bool kept = false;
        if (held_.size() < limit) {
            try {
                held_.push_back(actions[i]);
                kept = true;
            } catch (const std::bad_alloc&) {
            }
        }
        // The count goes up for every call that could not be kept, whether the limit or memory was
        // the cause, but only the first one is logged.
        if (!kept && dropped_++ == 0)
            helper_line("FreeRDP helper 暂存的输入事件已达上限（%zu 个），其后的输入已丢弃\n", held_.size());
    }
    return true;
}

bool helper_input_queue::flush(rdpContext* context) {
    if (held_.empty() && dropped_ == 0) return true;
    // Still inactive: everything stays held, and a later call tries again.
    if (!freerdp_is_active_state(context)) return true;
    std::vector<helper_input_action> held;
    // The queue is emptied before anything is sent, so a failure part of the way through leaves no
    // action behind that could be sent twice.
    held.swap(held_);
    const size_t dropped = dropped_;
    dropped_ = 0;
    if (dropped == 0)
        helper_line("FreeRDP helper 连接已重新激活，发送暂存的 %zu 个输入事件\n", held.size());
    else
        helper_line("FreeRDP helper 连接已重新激活，发送暂存的 %zu 个输入事件（另有 %zu 个已丢弃）\n", held.size(),
                    dropped);
    return helper_send_input(context->input, held.data(), held.size());
}
