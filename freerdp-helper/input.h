// Input records from the parent and their translation into RDP input events.
#pragma once

#include "helper_context.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the 24 little-endian bytes of one record.
helper_input_event helper_decode_input_event(const uint8_t bytes[HELPER_INPUT_EVENT_SIZE]);

// One RDP input call that a record turns into.
struct helper_input_action {
    enum kind_t : uint8_t { mouse, keyboard, unicode } kind;
    uint16_t flags;
    uint16_t a;  // x, scancode or UTF-16 code unit
    uint16_t b;  // y
};

// Wheel rotation per event is a 9-bit two's-complement field; larger turns are split into
// events of at most two notches, up to this many events.
constexpr size_t HELPER_MAX_INPUT_ACTIONS = 32;

// Translates a pointer, button, wheel, key or Unicode record (types 1, 2, 3, 4, 6) into the
// input calls to make, in order. Returns their number; 0 means nothing is sent.
size_t helper_translate_input(const helper_input_event& event,
                              helper_input_action actions[HELPER_MAX_INPUT_ACTIONS]);

// Sends the translated calls through FreeRDP; false as soon as one call fails.
bool helper_send_input(rdpInput* input, const helper_input_action* actions, size_t count);

// While the connection reactivates (after a desktop resize asked by either side) FreeRDP refuses
// input. Input that comes meanwhile is held here and sent in order once the connection is
// active again, so that a burst of records behind a resize neither ends the session nor loses
// a key release. Lives on the main thread, beside the loop.
class helper_input_queue {
public:
    // Most input calls held; later ones are dropped until the connection is active again.
    static constexpr size_t limit = 65536;

    // Sends the calls (after anything still held), or holds them while the connection is not
    // active. False when a call fails on an active connection.
    bool submit(rdpContext* context, const helper_input_action* actions, size_t count);
    // Sends what is held once the connection is active again; true while it is not active yet
    // or nothing is held. False when a call fails.
    bool flush(rdpContext* context);

private:
    std::vector<helper_input_action> held_;
    size_t dropped_ = 0;
};
