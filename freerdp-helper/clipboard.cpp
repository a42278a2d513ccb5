/*
 * Bridges plain text between the parent's clipboard and the remote session's clipboard channel.
 * Local text is stored in the context and announced as a format list; its bytes go out when the
 * server asks for them. In the other direction a server format list triggers a data request, and
 * the answer is converted to UTF-8, cached and reported to the parent in base64. Both directions
 * meet in the context fields under one guard: code takes what it needs while holding it and calls
 * the channel after letting go.
 */
#include "clipboard.h"

#include "channel_boundary.h"
#include "output.h"

#include <freerdp/crypto/crypto.h>
#include <freerdp/settings.h>
#include <winpr/string.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Guards the clipboard fields of the context, which the main thread and the clipboard
// channel's thread share. It is never held across a call into the channel, so neither thread
// waits for the other while holding it. One context per process, so one guard.
std::mutex clip_guard;

// The standard Windows clipboard format ids, the same on both ends without a registered name.
constexpr uint32_t kCfText = 1;
constexpr uint32_t kCfUnicodeText = 13;

// Finds the context that helper_clipboard_channel_connected stored in the channel. The callbacks
// take a null result as nothing to do and return success.
helper_context* context_of(CliprdrClientContext* cliprdr) {
    return cliprdr ? static_cast<helper_context*>(cliprdr->custom) : nullptr;
}

// The local format list: CF_UNICODETEXT, then CF_TEXT when the text is pure ASCII; empty when
// there is no text. Caller holds the guard.
uint32_t local_formats_locked(const helper_context* ctx, CLIPRDR_FORMAT formats[2]) {
    if (!ctx->local_text_set || ctx->local_text_len == 0) return 0;
    uint32_t count = 0;
    formats[count++] = {kCfUnicodeText, nullptr};
    bool ascii = true;
    for (size_t i = 0; i < ctx->local_text_len; ++i) {
        // CF_TEXT carries the stored bytes unconverted, so it is offered only where UTF-8 and the
        // remote code page agree. "abc" is offered in both formats; "é", stored as C3 A9, as
        // Unicode alone.
        if (static_cast<unsigned char>(ctx->local_text[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) formats[count++] = {kCfText, nullptr};
    return count;
}

UINT send_format_list(CliprdrClientContext* channel, const CLIPRDR_FORMAT* formats, uint32_t count) {
    CLIPRDR_FORMAT_LIST list{};
    list.common.msgType = CB_FORMAT_LIST;
    list.common.msgFlags = 0;
    list.numFormats = count;
    // The cast only fits the struct's non-const field. A count of 0 is still sent and tells the
    // server that no text is on offer.
    list.formats = const_cast<CLIPRDR_FORMAT*>(formats);
    return channel->ClientFormatList(channel, &list);
}

// Announces the local text through the hooked channel; the channel's status, 0 without one.
UINT send_local_format_list(helper_context* ctx) {
    CLIPRDR_FORMAT formats[2];
    uint32_t count;
    CliprdrClientContext* channel;
    {
        // Takes the channel and the formats together, then releases the guard before the send. The
        // formats hold ids and null names, nothing that points into the local text, so a
        // concurrent text update cannot upset them.
        std::lock_guard<std::mutex> lock(clip_guard);
        channel = ctx->clipboard_channel;
        count = local_formats_locked(ctx, formats);
    }
    if (!channel || !channel->ClientFormatList) return CHANNEL_RC_OK;
    return send_format_list(channel, formats, count);
}

UINT send_data_request(CliprdrClientContext* channel, uint32_t format_id) {
    if (!channel->ClientFormatDataRequest) return CHANNEL_RC_OK;
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.common.msgType = CB_FORMAT_DATA_REQUEST;
    // An id is 32 bits wide, hence 4 bytes.
    request.common.dataLen = 4;  // the body is the format id alone; some senders size the packet from it
    request.requestedFormatId = format_id;
    return channel->ClientFormatDataRequest(channel, &request);
}

// Reports a state to the parent through the one-entry cache. Caller holds the guard.
void report_remote_locked(helper_context* ctx, const char* text, size_t count, bool force) {
    const bool empty = text == nullptr || count == 0;
    // An unforced report is skipped when it matches the cache: empty after empty, or the same
    // length and bytes. After "abc", another "abc" prints nothing, while "abd" or an empty state
    // goes out. `force` answers an explicit question from the parent, which needs a line even if
    // nothing changed.
    if (!force && ctx->remote_cached && ctx->remote_empty == empty) {
        if (empty) return;
        if (ctx->remote_text_len == count && memcmp(ctx->remote_text, text, count) == 0) return;
    }
    char* copy = nullptr;
    if (empty) {
        helper_line("RAVLO-CLIPBOARD-EMPTY\n");
    } else {
        char* encoded = crypto_base64_encode(reinterpret_cast<const BYTE*>(text), count);
        if (!encoded) {
            helper_line("FreeRDP helper 剪贴板文本 base64 编码失败（%zu 字节）\n", count);
            // Leaves the cache as it was, so the state that was never reported is not taken for a
            // known one.
            return;
        }
        // The base64 text goes out as it is, however long, without another copy.
        helper_control_line("RAVLO-CLIPBOARD-B64", encoded);
        free(encoded);
        // Copied before the old buffer goes: `text` may be that very buffer.
        copy = static_cast<char*>(malloc(count + 1));
        if (copy) {
            memcpy(copy, text, count);
            copy[count] = '\0';
        }
    }
    free(ctx->remote_text);
    ctx->remote_text = copy;
    ctx->remote_text_len = copy ? count : 0;
    // If the copy could not be allocated, the text has been reported but is not cached; the next
    // report is then not suppressed, and a get has to ask the server again.
    ctx->remote_cached = copy != nullptr || empty;
    ctx->remote_empty = empty;
}

// Records the empty state without printing; the caller has already written the line. Caller holds
// the guard.
void set_empty_state_locked(helper_context* ctx) {
    free(ctx->remote_text);
    ctx->remote_text = nullptr;
    ctx->remote_text_len = 0;
    ctx->remote_cached = true;
    ctx->remote_empty = true;
}

}  // namespace

// Must run before pre-connect and before the channel connects, since both read the mask it sets. A
// mask of 0 switches the bridge off.
void helper_clipboard_mode_intake(helper_context* ctx) {
    const char* mode = getenv("RAVLO_RDP_CLIPBOARD_MODE");
    if (!mode) mode = "both";
    if (strcmp(mode, "off") == 0) {
        ctx->clipboard_mask = 0;
        ctx->clipboard_direction = "off";
    } else if (strcmp(mode, "local-to-remote") == 0) {
        ctx->clipboard_mask = CLIPRDR_FLAG_LOCAL_TO_REMOTE;
        ctx->clipboard_direction = "local-to-remote";
    } else if (strcmp(mode, "remote-to-local") == 0) {
        ctx->clipboard_mask = CLIPRDR_FLAG_REMOTE_TO_LOCAL;
        ctx->clipboard_direction = "remote-to-local";
    } else {
        // Any unrecognised value lands here too, so a misspelt mode behaves like "both".
        ctx->clipboard_mask = CLIPRDR_FLAG_LOCAL_TO_REMOTE | CLIPRDR_FLAG_REMOTE_TO_LOCAL;
        ctx->clipboard_direction = "both";
    }
    // The bridge carries text only, whatever RAVLO_RDP_CLIPBOARD_CONTENT says.
    ctx->clipboard_content = "text";
    helper_line("剪贴板：方向=%s 内容=%s\n", ctx->clipboard_direction, ctx->clipboard_content);
}

bool helper_clipboard_settings(helper_context* ctx, rdpSettings* settings) {
    if (ctx->clipboard_mask != 0) {
        // The mask tells FreeRDP which directions to allow; it is set only along with redirection
        // itself.
        return freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, TRUE) &&
               freerdp_settings_set_uint32(settings, FreeRDP_ClipboardFeatureMask, ctx->clipboard_mask);
    }
    return freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, FALSE);
}

void helper_clipboard_channel_connected(helper_context* ctx, CliprdrClientContext* cliprdr) noexcept {
    if (ctx->clipboard_mask == 0 || !cliprdr) return;
    helper_channel_event("ChannelConnected", [&] {
        // The callbacks find their context through `custom`, so it is set before they are
        // installed. The channel becomes visible to the other functions last, once its hooks are
        // in place.
        cliprdr->custom = ctx;
        cliprdr->MonitorReady = helper_cliprdr_monitor_ready;
        cliprdr->ServerFormatList = helper_cliprdr_server_format_list;
        cliprdr->ServerFormatDataRequest = helper_cliprdr_server_format_data_request;
        cliprdr->ServerFormatDataResponse = helper_cliprdr_server_format_data_response;
        {
            std::lock_guard<std::mutex> lock(clip_guard);
            ctx->clipboard_channel = cliprdr;
        }
        helper_line("FreeRDP helper 剪贴板通道已就绪\n");
    });
}

// Drops the channel and what belonged to its requests, but keeps the local text and the cached
// remote state. A later channel can announce the same text again from its monitor-ready callback.
void helper_clipboard_channel_disconnected(helper_context* ctx) noexcept {
    helper_channel_event("ChannelDisconnected", [&] {
        std::lock_guard<std::mutex> lock(clip_guard);
        ctx->clipboard_channel = nullptr;
        ctx->remote_format_id = 0;
        ctx->remote_format_unicode = false;
        ctx->remote_request_pending = false;
    });
}

void helper_clipboard_missing_channel_check(helper_context* ctx) {
    bool missing;
    {
        std::lock_guard<std::mutex> lock(clip_guard);
        // The mask is part of the test because with the clipboard switched off a missing channel
        // is expected.
        missing = ctx->clipboard_mask != 0 && ctx->clipboard_channel == nullptr;
    }
    if (missing) helper_line("FreeRDP helper 本次会话没有剪贴板通道（服务器未分配 cliprdr）\n");
}

// Pointers and lengths are reset along with the memory, so running this again frees nothing twice.
void helper_clipboard_cleanup(helper_context* ctx) {
    std::lock_guard<std::mutex> lock(clip_guard);
    free(ctx->local_text);
    ctx->local_text = nullptr;
    ctx->local_text_len = 0;
    ctx->local_text_set = false;
    free(ctx->remote_text);
    ctx->remote_text = nullptr;
    ctx->remote_text_len = 0;
    ctx->remote_cached = false;
    ctx->remote_empty = false;
    ctx->clipboard_channel = nullptr;
    ctx->remote_format_id = 0;
    ctx->remote_format_unicode = false;
    ctx->remote_request_pending = false;
}

// The copy is made before the guard is taken and before the old text is touched, so a failure
// leaves the previous text in place. A count of 0 is valid: it stores a null pointer with length
// 0, from which the next format list comes out empty.
bool clipboard_store_local_text(helper_context* ctx, const uint8_t* bytes, size_t count) {
    char* copy = nullptr;
    if (count > 0) {
        if (!bytes) return false;
        copy = static_cast<char*>(malloc(count + 1));
        if (!copy) return false;
        memcpy(copy, bytes, count);
        // The terminator is relied on later: the CF_TEXT answer copies it along, and the Unicode
        // conversion stops at it.
        copy[count] = '\0';
    }
    {
        std::lock_guard<std::mutex> lock(clip_guard);
        free(ctx->local_text);
        ctx->local_text = copy;
        ctx->local_text_len = count;
        ctx->local_text_set = true;
    }
    helper_line("FreeRDP helper 本机剪贴板文本已更新（%zu 字节）\n", count);
    return true;
}

void clipboard_send_local_format_list(helper_context* ctx) { send_local_format_list(ctx); }

void clipboard_report_remote(helper_context* ctx, const char* text, size_t count, bool force) {
    std::lock_guard<std::mutex> lock(clip_guard);
    report_remote_locked(ctx, text, count, force);
}

void helper_clipboard_set_record(helper_context* ctx, const uint8_t* bytes, uint32_t count) {
    // Storing comes first because the announcement is worked out from the stored text. A send
    // error is not reported to the parent.
    if (clipboard_store_local_text(ctx, bytes, count))
        clipboard_send_local_format_list(ctx);
    else
        helper_line("FreeRDP helper 本机剪贴板文本保存失败（%u 字节）\n", count);
}

// Answers the parent in one of three ways: from the cache, by asking the server and leaving the
// report to its response, or with the empty line.
void helper_clipboard_get_record(helper_context* ctx) {
    CliprdrClientContext* channel = nullptr;
    uint32_t format_id = 0;
    {
        std::lock_guard<std::mutex> lock(clip_guard);
        if (ctx->remote_cached) {
            report_remote_locked(ctx, ctx->remote_empty ? nullptr : ctx->remote_text, ctx->remote_text_len, true);
            return;
        }
        if (ctx->clipboard_channel && ctx->remote_format_id != 0 && !ctx->remote_request_pending) {
            // Marked as pending while the guard is still held, so a second get cannot send the
            // same request before the answer arrives.
            ctx->remote_request_pending = true;
            channel = ctx->clipboard_channel;
            format_id = ctx->remote_format_id;
        } else {
            // Also reached while a request is in flight: the parent gets the empty state at once.
            // If the answer then brings text, it differs from the cached state and is reported; an
            // empty answer prints nothing more.
            helper_line("RAVLO-CLIPBOARD-EMPTY\n");
            set_empty_state_locked(ctx);
            return;
        }
    }
    send_data_request(channel, format_id);
}

// Picks the format to request, Unicode before plain text whatever their order: ids {1, 13} give 13
// with *unicode true, {1} gives 1 with false, and a list with neither gives 0. A format may match
// by name under another id, so the flag, not the id, tells how to decode it. Within each kind the
// first match wins.
uint32_t helper_choose_remote_format(const CLIPRDR_FORMAT* formats, uint32_t count, bool* unicode) {
    uint32_t unicode_id = 0;
    uint32_t text_id = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CLIPRDR_FORMAT& f = formats[i];
        // Id 0 stands for "no format" in the result and in the context, so such an entry cannot be
        // chosen.
        if (f.formatId == 0) continue;
        const char* name = f.formatName;
        if (unicode_id == 0 && (f.formatId == kCfUnicodeText ||
                                (name && (strcmp(name, "CF_UNICODETEXT") == 0 || strcmp(name, "UnicodeText") == 0))))
            unicode_id = f.formatId;
        if (text_id == 0 && (f.formatId == kCfText || (name && strcmp(name, "CF_TEXT") == 0))) text_id = f.formatId;
    }
    *unicode = unicode_id != 0;
    return unicode_id != 0 ? unicode_id : text_id;
}

// Returns false when the data cannot be converted; data made of terminators alone is valid and
// gives an empty string. For 41 00 00 00 the length of 4 makes 2 units, the trailing zero unit is
// trimmed, and "A" remains.
bool helper_utf16le_to_utf8(const uint8_t* data, size_t length, std::string* out) noexcept {
    out->clear();
    // A single byte holds no unit. For longer odd lengths the halving below leaves out the last
    // byte.
    if (length == 1) return false;
    size_t units = length / 2;
    while (units > 0 && data[2 * units - 2] == 0 && data[2 * units - 1] == 0) --units;
    if (units == 0) return true;
    char* utf8 = nullptr;
    try {
        // The data need not be aligned for WCHAR: take the units byte by byte.
        std::vector<WCHAR> wide(units);
        // The low byte comes first: E9 00 becomes 0x00E9.
        for (size_t i = 0; i < units; ++i)
            wide[i] = static_cast<WCHAR>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
        size_t size = 0;
        utf8 = ConvertWCharNToUtf8Alloc(wide.data(), units, &size);
        if (!utf8) return false;
        out->assign(utf8, size);
    } catch (const std::bad_alloc&) {
        out->clear();
        // The conversion may already have succeeded when the string assignment runs out of memory,
        // so its buffer is freed here as well; if the vector failed first, the pointer is still
        // null.
        free(utf8);
        return false;
    }
    free(utf8);
    return true;
}

// Maps each byte to the code point of the same number. Trailing zeros are trimmed but inner ones
// kept. Unlike the UTF-16 version it returns false for empty text; the response handler treats
// both outcomes as an empty clipboard.
bool helper_latin1_to_utf8(const uint8_t* data, size_t length, std::string* out) noexcept {
    out->clear();
    while (length > 0 && data[length - 1] == 0) --length;
    if (length == 0) return false;
    try {
        // A byte needs at most two in UTF-8, so twice the length is enough.
        out->reserve(length * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Reserved for the longest result: the appends below allocate nothing.
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            out->push_back(static_cast<char>(b));
        } else {
            // Two-byte form: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out->push_back(static_cast<char>(0xC0 | (b >> 6)));
            out->push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return true;
}

namespace {

// Opens the client's side of the exchange: capabilities first, then the format list. Text stored
// before the channel was ready is announced here.
UINT monitor_ready(CliprdrClientContext* cliprdr) {
    helper_context* ctx = context_of(cliprdr);
    if (!ctx) return CHANNEL_RC_OK;
    if (cliprdr->ClientCapabilities) {
        CLIPRDR_GENERAL_CAPABILITY_SET general{};
        general.capabilitySetType = CB_CAPSTYPE_GENERAL;
        general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
        general.version = CB_CAPS_VERSION_2;
        // With long names agreed, format lists can carry full names, which
        // helper_choose_remote_format compares.
        general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
        CLIPRDR_CAPABILITIES caps{};
        caps.common.msgType = CB_CLIP_CAPS;
        caps.cCapabilitiesSets = 1;
        caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
        const UINT status = cliprdr->ClientCapabilities(cliprdr, &caps);
        // Without accepted capabilities the format list is not sent, and the error goes back to
        // FreeRDP.
        if (status != CHANNEL_RC_OK) return status;
    }
    return send_local_format_list(ctx);
}

// Acknowledges the server's new clipboard and at once requests its text, so the parent hears of a
// change without asking.
UINT server_format_list(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_LIST* list) {
    helper_context* ctx = context_of(cliprdr);
    if (!ctx || !list) return CHANNEL_RC_OK;
    if (cliprdr->ClientFormatListResponse) {
        CLIPRDR_FORMAT_LIST_RESPONSE response{};
        response.common.msgType = CB_FORMAT_LIST_RESPONSE;
        response.common.msgFlags = CB_RESPONSE_OK;
        // The acknowledgement goes out before the data request and says OK even if no format is
        // usable; its own status is not checked.
        cliprdr->ClientFormatListResponse(cliprdr, &response);
    }
    bool unicode = false;
    // A null array is passed with count 0, whatever numFormats says, so the loop never reads
    // through it.
    const uint32_t chosen = helper_choose_remote_format(list->formats, list->formats ? list->numFormats : 0, &unicode);
    {
        std::lock_guard<std::mutex> lock(clip_guard);
        ctx->remote_format_id = chosen;
        ctx->remote_format_unicode = unicode;
        // Id, decoding flag and pending state change under one lock, so the response handler sees
        // them as a set.
        ctx->remote_request_pending = chosen != 0;
        if (chosen == 0) {
            // A remote copy without text, an image for instance, replaces the earlier text with
            // the empty state.
            report_remote_locked(ctx, nullptr, 0, false);
            return CHANNEL_RC_OK;
        }
    }
    return send_data_request(cliprdr, chosen);
}

// Answers a remote paste. The reply is built from the stored text under the guard into its own
// buffer, and sent after the guard is released, so a new local text can arrive meanwhile.
UINT server_format_data_request(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
    helper_context* ctx = context_of(cliprdr);
    if (!ctx || !request) return CHANNEL_RC_OK;
    const uint32_t format = request->requestedFormatId;
    BYTE* data = nullptr;
    size_t data_len = 0;
    {
        std::lock_guard<std::mutex> lock(clip_guard);
        if (ctx->local_text_set && ctx->local_text) {
            if (format == kCfText) {
                // One more than the text length, to include the stored terminator.
                data_len = ctx->local_text_len + 1;
                data = static_cast<BYTE*>(malloc(data_len));
                if (data) memcpy(data, ctx->local_text, data_len);
            } else if (format == kCfUnicodeText) {
                size_t units = 0;
                WCHAR* wide = ConvertUtf8ToWCharAlloc(ctx->local_text, &units);
                if (wide) {
                    // Two bytes per UTF-16 unit plus a two-byte terminator: "hi" gives 2 units and
                    // 6 bytes, 68 00 69 00 00 00.
                    data_len = 2 * units + 2;
                    data = static_cast<BYTE*>(malloc(data_len));
                    if (data) {
                        for (size_t i = 0; i < units; ++i) {
                            data[2 * i] = static_cast<BYTE>(wide[i] & 0xFF);
                            data[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
                        }
                        data[2 * units] = 0;
                        data[2 * units + 1] = 0;
                    }
                    free(wide);
                }
            }
        }
    }
    // An unsupported format, no local text or a failed allocation all end here; the server still
    // gets an answer, marked as failed, instead of waiting for one.
    if (!data) data_len = 0;
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.common.msgType = CB_FORMAT_DATA_RESPONSE;
    response.common.msgFlags = data ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
    response.common.dataLen = static_cast<UINT32>(data_len);
    response.requestedFormatData = data;
    helper_line("FreeRDP helper 回应远端粘贴请求（格式 %u，%u 字节）\n", format, response.common.dataLen);
    const UINT status =
        cliprdr->ClientFormatDataResponse ? cliprdr->ClientFormatDataResponse(cliprdr, &response) : CHANNEL_RC_OK;
    // Freed after the channel call, since the response points at this buffer.
    free(data);
    return status;
}

// Holds the guard from reading the format to updating the cache. This keeps to the locking rule,
// as nothing below calls into the channel.
UINT server_format_data_response(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    helper_context* ctx = context_of(cliprdr);
    if (!ctx || !response) return CHANNEL_RC_OK;
    std::lock_guard<std::mutex> lock(clip_guard);
    // Cleared before the checks, so a refused or empty answer also allows a new request.
    ctx->remote_request_pending = false;
    const uint32_t length = response->common.dataLen;
    if ((response->common.msgFlags & CB_RESPONSE_FAIL) || !response->requestedFormatData || length == 0) {
        report_remote_locked(ctx, nullptr, 0, false);
        return CHANNEL_RC_OK;
    }
    // Unicode may have been matched by name under another id, so the stored flag counts as well as
    // the id.
    const bool unicode = ctx->remote_format_id == kCfUnicodeText || ctx->remote_format_unicode;
    std::string text;
    const bool ok = unicode ? helper_utf16le_to_utf8(response->requestedFormatData, length, &text)
                            : helper_latin1_to_utf8(response->requestedFormatData, length, &text);
    // Text that cannot be converted is reported like an empty clipboard; the parent sees no
    // separate error.
    if (!ok || text.empty())
        report_remote_locked(ctx, nullptr, 0, false);
    else
        report_remote_locked(ctx, text.data(), text.size(), false);
    return CHANNEL_RC_OK;
}

}  // namespace

// This and the three entries below are what the channel calls. Each keeps its logic in the
// matching function above and adds the exception barrier, which turns a throw into an
// internal-error status.
UINT helper_cliprdr_monitor_ready(CliprdrClientContext* cliprdr, const CLIPRDR_MONITOR_READY*) noexcept {
    return helper_channel_callback("MonitorReady", [&] { return monitor_ready(cliprdr); });
}

UINT helper_cliprdr_server_format_list(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_LIST* list) noexcept {
    return helper_channel_callback("ServerFormatList", [&] { return server_format_list(cliprdr, list); });
}

UINT helper_cliprdr_server_format_data_request(CliprdrClientContext* cliprdr,
                                               const CLIPRDR_FORMAT_DATA_REQUEST* request) noexcept {
    return helper_channel_callback("ServerFormatDataRequest", [&] { return server_format_data_request(cliprdr, request); });
}

UINT helper_cliprdr_server_format_data_response(CliprdrClientContext* cliprdr,
                                                const CLIPRDR_FORMAT_DATA_RESPONSE* response) noexcept {
    return helper_channel_callback("ServerFormatDataResponse",
                            [&] { return server_format_data_response(cliprdr, response); });
}
