// Plain-text clipboard bridge over the "cliprdr" channel.
#pragma once

#include "helper_context.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Start-up: reads RAVLO_RDP_CLIPBOARD_MODE into the mask and names and writes their line.
void helper_clipboard_mode_intake(helper_context* ctx);

// Pre-connect: the clipboard settings from the mask; false when a setting is refused.
bool helper_clipboard_settings(helper_context* ctx, rdpSettings* settings);

// Raised by FreeRDP; like the channel callbacks below, they never throw back into it.
void helper_clipboard_channel_connected(helper_context* ctx, CliprdrClientContext* cliprdr) noexcept;
void helper_clipboard_channel_disconnected(helper_context* ctx) noexcept;

// After connecting: the line for a session whose server granted no clipboard channel.
void helper_clipboard_missing_channel_check(helper_context* ctx);

// Post-disconnect: releases the texts and clears every clipboard field.
void helper_clipboard_cleanup(helper_context* ctx);

bool clipboard_store_local_text(helper_context* ctx, const uint8_t* bytes, size_t count);
void clipboard_send_local_format_list(helper_context* ctx);
void clipboard_report_remote(helper_context* ctx, const char* text, size_t count, bool force);

// Records of type 7 (payload already read) and type 8.
void helper_clipboard_set_record(helper_context* ctx, const uint8_t* bytes, uint32_t count);
void helper_clipboard_get_record(helper_context* ctx);

// The text format to request from a server's format list: the Unicode candidate if any, else
// the 8-bit text candidate. Returns the id (0 for none) and whether it is the Unicode choice.
uint32_t helper_choose_remote_format(const CLIPRDR_FORMAT* formats, uint32_t count, bool* unicode);

// Remote data to UTF-8. False when the data holds no text (the empty state) or cannot be
// converted, a failed allocation included.
bool helper_utf16le_to_utf8(const uint8_t* data, size_t length, std::string* out) noexcept;
bool helper_latin1_to_utf8(const uint8_t* data, size_t length, std::string* out) noexcept;

// The callbacks installed on the channel; FreeRDP calls them on its clipboard thread.
UINT helper_cliprdr_monitor_ready(CliprdrClientContext* cliprdr, const CLIPRDR_MONITOR_READY* ready) noexcept;
UINT helper_cliprdr_server_format_list(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_LIST* list) noexcept;
UINT helper_cliprdr_server_format_data_request(CliprdrClientContext* cliprdr,
                                               const CLIPRDR_FORMAT_DATA_REQUEST* request) noexcept;
UINT helper_cliprdr_server_format_data_response(CliprdrClientContext* cliprdr,
                                                const CLIPRDR_FORMAT_DATA_RESPONSE* response) noexcept;
