// The main loop of a connected session and the input records it reads.
#pragma once

#include "helper_context.h"

#include <cstddef>
#include <cstdint>

// Reads exactly `count` bytes from standard input, or records the reason and returns false (also
// when the parent goes while it waits for them).
bool read_exact(void* buffer, size_t count);

// Runs until the session ends; every way out leaves its reason recorded (or none when FreeRDP
// asked to disconnect or an input call failed).
void helper_run_main_loop(helper_context* ctx, HANDLE stdin_event, uint64_t last_parent_check);
