/*
 * Runs a connected session on one thread until something ends it. A pass waits for standard input
 * or FreeRDP, applies at most one input record, lets FreeRDP process its events, and then sends
 * what was held back and checks the deadlines. The record helpers return false to stop the loop,
 * and that result passes straight up through them. Because records have no separators, a payload
 * must be consumed in full even when its event is dropped.
 */
#include "event_loop.h"

#include "clipboard.h"
#include "display_control.h"
#include "exit_report.h"
#include "input.h"
#include "output.h"
#include "parent_pipes.h"
#include "stdin_reader.h"
#include "watchdog.h"

#include <freerdp/freerdp.h>
#include <winpr/synch.h>
#include <winpr/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// Upper bound on one wait, so the parent check and the deadlines below still run about once a
// second on a session with no traffic.
constexpr DWORD kWaitBoundMs = 1000;
constexpr uint64_t kParentCheckMs = 1000;
constexpr size_t kScratch = 4096;

// One read of standard input (helper_read_input). At the end of input it writes `end_line`
// (unless none) and records "stdin-eof"; on an error it writes `error_line` and records
// "stdin-error"; when the session is ending the reason is recorded already. False in all three.
bool read_some(uint8_t* buffer, size_t count, size_t* got, const char* end_line, const char* error_line) {
    switch (helper_read_input(helper_input_fd(), buffer, count, got)) {
        case helper_input_status::data:
            return true;
        case helper_input_status::end:
            if (end_line) helper_line("%s", end_line);
            helper_record_exit_reason("stdin-eof");
            return false;
        case helper_input_status::error:
            helper_line("%s", error_line);
            helper_record_exit_reason("stdin-error");
            return false;
        case helper_input_status::abandoned:
            return false;
    }
    return false;
}

// Reads and throws away `length` payload bytes so the record stream stays in step.
bool discard_payload(uint32_t length) {
    uint8_t scratch[kScratch];
    while (length > 0) {
        // A payload of 10000 bytes goes in pieces of 4096, 4096 and 1808.
        const size_t piece = length < kScratch ? length : kScratch;
        if (!read_exact(scratch, piece)) return false;
        length -= static_cast<uint32_t>(piece);
    }
    return true;
}

// Type 7: the payload follows the record. False when the loop must end.
bool clipboard_set(helper_context* ctx, uint32_t length) {
    // A payload of exactly the limit is still accepted.
    if (length > HELPER_CLIPBOARD_LIMIT) {
        helper_line("FreeRDP helper 本机剪贴板文本超限（%u 字节 > %u），已丢弃该事件\n", length, HELPER_CLIPBOARD_LIMIT);
        return discard_payload(length);
    }
    // No payload follows a zero length, so nothing is read, but the empty text is still passed on.
    if (length == 0) {
        helper_clipboard_set_record(ctx, nullptr, 0);
        return true;
    }
    // With nothrow, a failed allocation costs only this event: the payload is discarded and the
    // session goes on.
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[length]);
    if (!payload) {
        helper_line("FreeRDP helper 本机剪贴板文本分配失败（%u 字节），已丢弃该事件\n", length);
        return discard_payload(length);
    }
    if (!read_exact(payload.get(), length)) return false;
    helper_clipboard_set_record(ctx, payload.get(), length);
    return true;
}

// Reads and applies one record. False when the loop must end.
bool handle_record(helper_context* ctx, helper_input_queue& input) {
    uint8_t bytes[HELPER_INPUT_EVENT_SIZE];
    size_t got = 0;
    // The first byte is read alone to tell two endings apart: input that stops between records
    // ends without a line, while a stop after this byte is reported by read_exact as a broken
    // record.
    if (!read_some(bytes, 1, &got, nullptr, "FreeRDP helper 读取输入事件失败\n")) return false;
    if (!read_exact(bytes + 1, HELPER_INPUT_EVENT_SIZE - 1)) return false;
    const helper_input_event event = helper_decode_input_event(bytes);
    switch (event.type) {
        case HELPER_EVENT_MOUSE_MOVE:
        case HELPER_EVENT_MOUSE_BUTTON:
        case HELPER_EVENT_WHEEL:
        case HELPER_EVENT_KEY:
        case HELPER_EVENT_UNICODE: {
            helper_input_action actions[HELPER_MAX_INPUT_ACTIONS];
            const size_t count = helper_translate_input(event, actions);
            return input.submit(&ctx->common.context, actions, count);
        }
        case HELPER_EVENT_CLOSE:
            helper_record_exit_reason("close-event");
            return false;
        case HELPER_EVENT_CLIPBOARD_SET:
            return clipboard_set(ctx, static_cast<uint32_t>(event.value));
        case HELPER_EVENT_CLIPBOARD_GET:
            helper_clipboard_get_record(ctx);
            return true;
        case HELPER_EVENT_RESIZE:
            helper_resize_record(ctx, event.x, event.y);
            return true;
        // An unknown type is skipped by its fixed-size record alone; a new type with a payload
        // needs its own case, or its payload would be read as records.
        default:
            return true;
    }
}

}  // namespace

// Repeats short reads until `count` bytes are in. The loop serves nothing else meanwhile, and on
// false the buffer may be partly filled.
bool read_exact(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (!read_some(bytes + done, count - done, &got, "FreeRDP helper 输入流在半个事件/负载中结束\n",
                       "FreeRDP helper 读取 stdin 失败\n"))
            return false;
        done += got;
    }
    return true;
}

void helper_run_main_loop(helper_context* ctx, HANDLE stdin_event, uint64_t last_parent_check) {
    rdpContext* context = &ctx->common.context;
    helper_input_queue input;
    for (;;) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
        // Standard input keeps slot 0, so WAIT_OBJECT_0 identifies it; FreeRDP gets the remaining
        // slots.
        handles[0] = stdin_event;
        const DWORD count = freerdp_get_event_handles(context, &handles[1], MAXIMUM_WAIT_OBJECTS - 1);
        if (count == 0) {
            helper_record_exit_reason("remote-disconnect");
            return;
        }
        const DWORD status = WaitForMultipleObjects(count + 1, handles, FALSE, kWaitBoundMs);
        if (status == WAIT_FAILED) {
            helper_record_exit_reason("wait-failed");
            return;
        }
        uint64_t now = winpr_GetTickCount64();
        // With the last check at 5000, tick 5999 skips this and tick 6000 runs it.
        if (now - last_parent_check >= kParentCheckMs) {
            if (helper_parent_gone()) {
                helper_record_exit_reason("parent-gone");
                return;
            }
            last_parent_check = now;
        }
        if (status == WAIT_OBJECT_0 && !handle_record(ctx, input)) return;
        // Called on every pass, time-outs included, because the wait status names only one handle
        // and FreeRDP's may be signalled too.
        if (!freerdp_check_event_handles(context)) {
            helper_record_exit_reason("remote-disconnect");
            return;
        }
        // Input held during a reactivation leaves as soon as the connection is active again; a
        // failing call ends the loop like any failing input call.
        if (!input.flush(context)) return;
        // Must precede the deadline check: sending restarts the deadline. A held request due at
        // 20000 that can go out at 20050 gets until about 30050 instead of timing out.
        helper_resize_send_held(ctx);
        // Read again so that time spent on the record and in FreeRDP counts towards the deadlines.
        now = winpr_GetTickCount64();
        helper_resize_deadline_check(ctx, now);
        if (helper_no_frames_check(ctx, now)) return;
        if (ctx->output_failed) {
            helper_record_exit_reason("remote-disconnect");
            return;
        }
        if (freerdp_shall_disconnect_context(context)) return;
    }
}
