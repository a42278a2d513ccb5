// The session record of the helper and the process-wide state shared by its threads.
#pragma once

#include <freerdp/client.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>
#include <winpr/synch.h>

#include <cstddef>
#include <cstdint>

// FreeRDP allocates this record zero-filled with the size given in the client entry points and
// frees it in freerdp_client_context_free; it stays a plain struct.
struct helper_context {
    rdpClientContext common;

    uint64_t frame_seq;
    bool output_failed;

    // Clipboard bridge. The fields from clipboard_channel on are shared with the clipboard
    // channel's thread and touched only under the clipboard guard (clipboard.cpp).
    CliprdrClientContext* clipboard_channel;
    uint32_t clipboard_mask;
    const char* clipboard_direction;
    const char* clipboard_content;
    char* local_text;
    size_t local_text_len;
    bool local_text_set;
    char* remote_text;
    size_t remote_text_len;
    bool remote_cached;
    bool remote_empty;
    uint32_t remote_format_id;
    bool remote_format_unicode;
    bool remote_request_pending;

    // Dynamic resolution. display_channel, disp_caps_ready and resize_pending are shared with
    // FreeRDP's dynamic-channel thread and touched only under the display guard
    // (display_control.cpp).
    bool dynres_enabled;
    DispClientContext* display_channel;
    bool disp_caps_ready;
    bool resize_pending;
    uint32_t resize_width;
    uint32_t resize_height;
    uint64_t resize_deadline;
    // Main thread only, meaningful while a request is pending: its layout still has to go out
    // once the connection is active, and how many layouts for earlier sizes the server may still
    // answer with a desktop resize.
    bool resize_held;
    uint32_t resize_superseded;

    uint64_t frames_written;
    bool no_frames_armed;
    bool no_frames_fallback;
    uint64_t no_frames_deadline;
};

// Input record types on standard input.
enum : uint32_t {
    HELPER_EVENT_MOUSE_MOVE = 1,
    HELPER_EVENT_MOUSE_BUTTON = 2,
    HELPER_EVENT_WHEEL = 3,
    HELPER_EVENT_KEY = 4,
    HELPER_EVENT_CLOSE = 5,
    HELPER_EVENT_UNICODE = 6,
    HELPER_EVENT_CLIPBOARD_SET = 7,
    HELPER_EVENT_CLIPBOARD_GET = 8,
    HELPER_EVENT_RESIZE = 9,
};

// One 24-byte input record, decoded from little-endian bytes.
struct helper_input_event {
    uint32_t type;
    uint32_t x;
    uint32_t y;
    int32_t value;
    uint32_t flags;
};

constexpr size_t HELPER_INPUT_EVENT_SIZE = 24;
constexpr size_t HELPER_FRAME_HEADER_SIZE = 44;
constexpr uint32_t HELPER_CLIPBOARD_LIMIT = 1048576;
