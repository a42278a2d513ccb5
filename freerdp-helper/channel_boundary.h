// FreeRDP calls the helper's channel callbacks and raises its channel events through C, on its
// channel threads: nothing may be thrown back into it. Each entry runs its body through one of
// these. A failed allocation is answered where it happens (a conversion that cannot get memory
// gives the empty state); what is left to land here (a guard that cannot be taken, say) ends
// the entry with a log line and, for a callback, an internal error.
#pragma once

#include "output.h"

#include <winpr/wtypes.h>
#include <winpr/error.h>

template <class Body>
UINT helper_channel_callback(const char* name, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        helper_line("FreeRDP helper 通道回调 %s 内部错误，本条消息未处理\n", name);
        return ERROR_INTERNAL_ERROR;
    }
}

template <class Body>
void helper_channel_event(const char* name, Body body) noexcept {
    try {
        body();
    } catch (...) {
        helper_line("FreeRDP helper 通道事件 %s 内部错误\n", name);
    }
}
