/*
 * Runs a FreeRDP client on its own thread and turns what the server does into a record that test
 * code can wait on. FreeRDP callbacks change that record through Update, which holds a mutex and
 * then wakes the waiters in WaitUntil. In the other direction, each Send or Request method packs
 * its work into an action that Call queues, and Run carries it out on the client thread between
 * two rounds of event processing. The observations and the action queue have separate mutexes, so
 * recording an event does not hold up the queue. Clipboard and display requests succeed only while
 * their channel is connected.
 */
#include "probe_client.h"

#include <cstring>
#include <future>
#include <stdexcept>

#include <freerdp/channels/cliprdr.h>
#include <freerdp/channels/disp.h>
#include <freerdp/client.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/crypto/certificate.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>

namespace ravlo::testing {

namespace {
// FreeRDP allocates ContextSize bytes and hands the block out as an rdpContext pointer. The
// library's part must therefore stay the first member, or the cast in ProbeOf would read the wrong
// memory.
struct ProbeContext {
    rdpClientContext common;
    ProbeClient* probe;
};

ProbeClient* ProbeOf(rdpContext* context) { return reinterpret_cast<ProbeContext*>(context)->probe; }

// Returns the pixel as 0xRRGGBBAA, which relies on the RGBA32 byte order chosen in PostConnect:
// bytes 10 20 30 FF become 0x102030FF. A missing surface or a point outside it gives 0, so 0 can
// also mean that there was nothing to read.
std::uint32_t PixelAt(rdpGdi* gdi, std::uint32_t x, std::uint32_t y) {
    if (!gdi || !gdi->primary_buffer || gdi->width <= 0 || gdi->height <= 0) return 0;
    if (x >= static_cast<std::uint32_t>(gdi->width) || y >= static_cast<std::uint32_t>(gdi->height)) return 0;
    // The stride is the length of a row in bytes and may exceed width * 4, so rows are stepped by
    // it and not by the width.
    const BYTE* p = gdi->primary_buffer + static_cast<std::size_t>(y) * gdi->stride + static_cast<std::size_t>(x) * 4;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

// Static functions, because FreeRDP stores plain C function pointers. They find their probe
// through the context or through a channel's custom pointer, and being nested and a friend lets
// them reach its private members.
struct ProbeClient::Hooks {
    static BOOL PreConnect(freerdp* instance) {
        // Subscribing has to happen before the connection is made, as the channel events are the
        // only source of cliprdr_ and disp_.
        PubSub_SubscribeChannelConnected(instance->context->pubSub, ChannelConnected);
        PubSub_SubscribeChannelDisconnected(instance->context->pubSub, ChannelDisconnected);
        return TRUE;
    }

    static BOOL PostConnect(freerdp* instance) {
        // Creates context->gdi, which the lines below and the paint hooks read. If it fails, FALSE
        // makes the connection fail too.
        if (!gdi_init(instance, PIXEL_FORMAT_RGBA32)) return FALSE;
        instance->context->update->BeginPaint = BeginPaint;
        instance->context->update->EndPaint = EndPaint;
        instance->context->update->DesktopResize = DesktopResize;
        rdpGdi* gdi = instance->context->gdi;
        ProbeOf(instance->context)->Update([gdi](ProbeObservations& o) {
            o.width = gdi->width;
            o.height = gdi->height;
        });
        return TRUE;
    }

    static void PostDisconnect(freerdp* instance) { gdi_free(instance); }

    // Records the SHA-256 fingerprint of the presented certificate as lower-case hex without
    // colons, so "AB:CD" is kept as "abcd". A certificate that cannot be parsed leaves the
    // fingerprint empty.
    static int VerifyCertificate(freerdp* instance, const BYTE* data, size_t length, const char*, UINT16, DWORD) {
        std::string pem(reinterpret_cast<const char*>(data), length);
        rdpCertificate* cert = freerdp_certificate_new_from_pem(pem.c_str());
        std::string fingerprint;
        if (cert) {
            char* hex = freerdp_certificate_get_fingerprint_by_hash(cert, "sha256");
            if (hex) {
                for (const char* c = hex; *c; ++c)
                    if (*c != ':') fingerprint.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
                free(hex);
            }
            freerdp_certificate_free(cert);
        }
        ProbeOf(instance->context)->Update([&](ProbeObservations& o) { o.certificate_sha256 = fingerprint; });
        // 2 tells FreeRDP to accept the certificate for this session without storing it, whatever
        // the fingerprint turned out to be.
        return 2;
    }

    static BOOL BeginPaint(rdpContext* context) {
        rdpGdi* gdi = context->gdi;
        if (gdi && gdi->primary && gdi->primary->hdc && gdi->primary->hdc->hwnd) {
            // Empties the invalid region at the start of a paint, so that EndPaint sees just the
            // area drawn since then.
            gdi->primary->hdc->hwnd->invalid->null = TRUE;
            gdi->primary->hdc->hwnd->ninvalid = 0;
        }
        return TRUE;
    }

    static BOOL EndPaint(rdpContext* context) {
        rdpGdi* gdi = context->gdi;
        if (!gdi || !gdi->primary || !gdi->primary->hdc || !gdi->primary->hdc->hwnd) return TRUE;
        HGDI_RGN invalid = gdi->primary->hdc->hwnd->invalid;
        // A paint cycle that drew nothing is not counted, so a rise in paints means that pixels
        // were touched.
        if (invalid->null) return TRUE;
        const std::uint32_t centre = PixelAt(gdi, gdi->width / 2, gdi->height / 2);
        // Samples the middle of the bounding area: x = 100 with w = 50 reads column 125. This
        // shows a small paint that misses the desktop's centre and leaves centre_rgba as it was.
        const std::uint32_t painted = PixelAt(gdi, static_cast<std::uint32_t>(invalid->x + invalid->w / 2),
                                              static_cast<std::uint32_t>(invalid->y + invalid->h / 2));
        ProbeOf(context)->Update([&](ProbeObservations& o) {
            ++o.paints;
            o.centre_rgba = centre;
            o.last_paint_rgba = painted;
        });
        return TRUE;
    }

    static BOOL DesktopResize(rdpContext* context) {
        rdpSettings* settings = context->settings;
        const UINT32 w = freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth);
        const UINT32 h = freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight);
        // The settings already hold the new size here. The surface must follow before the size is
        // recorded, so a waiter that sees the new width knows the buffer has it as well.
        if (!gdi_resize(context->gdi, w, h)) return FALSE;
        ProbeOf(context)->Update([&](ProbeObservations& o) {
            ++o.desktop_resizes;
            o.width = w;
            o.height = h;
        });
        return TRUE;
    }

    static void ChannelConnected(void* ctx, const ChannelConnectedEventArgs* e) {
        auto* context = static_cast<rdpContext*>(ctx);
        ProbeClient* probe = ProbeOf(context);
        if (!e->pInterface) return;
        if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
            auto* cliprdr = static_cast<CliprdrClientContext*>(e->pInterface);
            cliprdr->custom = probe;
            // The callbacks are filled in before cliprdr_ is published, since the client thread
            // may pick up the pointer as soon as it is stored.
            cliprdr->MonitorReady = MonitorReady;
            cliprdr->ServerFormatList = ServerFormatList;
            cliprdr->ServerFormatListResponse = ServerFormatListResponse;
            cliprdr->ServerFormatDataRequest = ServerFormatDataRequest;
            cliprdr->ServerFormatDataResponse = ServerFormatDataResponse;
            probe->cliprdr_ = cliprdr;
        } else if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
            auto* disp = static_cast<DispClientContext*>(e->pInterface);
            disp->custom = probe;
            disp->DisplayControlCaps = DispCaps;
            probe->disp_ = disp;
        }
    }

    // Clearing the pointers makes later clipboard and layout actions return false instead of using
    // a channel that has gone.
    static void ChannelDisconnected(void* ctx, const ChannelDisconnectedEventArgs* e) {
        ProbeClient* probe = ProbeOf(static_cast<rdpContext*>(ctx));
        if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) probe->cliprdr_ = nullptr;
        if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) probe->disp_ = nullptr;
    }

    // Completes the clipboard start-up: capabilities first, then a format list. The list is empty,
    // so the probe offers nothing until SendFormatList is called.
    static UINT MonitorReady(CliprdrClientContext* cliprdr, const CLIPRDR_MONITOR_READY*) {
        CLIPRDR_GENERAL_CAPABILITY_SET general{};
        general.capabilitySetType = CB_CAPSTYPE_GENERAL;
        // The set is 12 bytes on the wire: 2 for the type, 2 for the length, 4 for the version and
        // 4 for the flags.
        general.capabilitySetLength = 12;
        general.version = CB_CAPS_VERSION_2;
        general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
        CLIPRDR_CAPABILITIES caps{};
        caps.cCapabilitiesSets = 1;
        caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
        UINT status = cliprdr->ClientCapabilities(cliprdr, &caps);
        if (status != CHANNEL_RC_OK) return status;
        CLIPRDR_FORMAT_LIST list{};
        list.common.msgType = CB_FORMAT_LIST;
        status = cliprdr->ClientFormatList(cliprdr, &list);
        // Set once the capabilities went out, even if sending the list failed; that failure is
        // reported through the returned status.
        static_cast<ProbeClient*>(cliprdr->custom)->Update([](ProbeObservations& o) { o.monitor_ready = true; });
        return status;
    }

    static UINT ServerFormatList(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_LIST* list) {
        std::vector<std::pair<std::uint32_t, std::string>> formats;
        for (UINT32 i = 0; i < list->numFormats; ++i)
            formats.emplace_back(list->formats[i].formatId, list->formats[i].formatName ? list->formats[i].formatName : "");
        // The latest list replaces the one before, while the counter lets a test tell a repeated
        // identical list from no new list.
        static_cast<ProbeClient*>(cliprdr->custom)->Update([&](ProbeObservations& o) {
            ++o.server_format_lists;
            o.server_formats = formats;
        });
        CLIPRDR_FORMAT_LIST_RESPONSE response{};
        response.common.msgType = CB_FORMAT_LIST_RESPONSE;
        response.common.msgFlags = CB_RESPONSE_OK;
        return cliprdr->ClientFormatListResponse(cliprdr, &response);
    }

    static UINT ServerFormatListResponse(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_LIST_RESPONSE*) {
        static_cast<ProbeClient*>(cliprdr->custom)->Update([](ProbeObservations& o) { ++o.format_list_responses; });
        return CHANNEL_RC_OK;
    }

    static UINT ServerFormatDataRequest(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
        auto* probe = static_cast<ProbeClient*>(cliprdr->custom);
        std::optional<std::vector<std::uint8_t>> answer;
        probe->Update([&](ProbeObservations& o) {
            o.server_data_requests.push_back(request->requestedFormatId);
            // data_answer_ is guarded by the same mutex that Update holds. Copying it here lets
            // the reply go out after the lock is released, unaffected by a SetDataAnswer in the
            // meantime.
            answer = probe->data_answer_;
        });
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.common.msgType = CB_FORMAT_DATA_RESPONSE;
        // No answer and an empty answer differ: nullopt sends a failure, while an empty vector
        // sends success with length 0 and a null pointer.
        response.common.msgFlags = answer ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
        response.common.dataLen = answer ? static_cast<UINT32>(answer->size()) : 0;
        response.requestedFormatData = answer && !answer->empty() ? answer->data() : nullptr;
        return cliprdr->ClientFormatDataResponse(cliprdr, &response);
    }

    static UINT ServerFormatDataResponse(CliprdrClientContext* cliprdr, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
        std::optional<std::vector<std::uint8_t>> data;
        // A failed response stores nullopt and an empty success stores an empty vector. As nullopt
        // is also the initial value, server_data_responses tells a failure from no response yet.
        if (response->common.msgFlags & CB_RESPONSE_OK) {
            const BYTE* bytes = response->requestedFormatData;
            data = bytes ? std::vector<std::uint8_t>(bytes, bytes + response->common.dataLen) : std::vector<std::uint8_t>();
        }
        static_cast<ProbeClient*>(cliprdr->custom)->Update([&](ProbeObservations& o) {
            ++o.server_data_responses;
            o.server_data = data;
        });
        return CHANNEL_RC_OK;
    }

    static UINT DispCaps(DispClientContext* disp, UINT32 max_monitors, UINT32, UINT32) {
        static_cast<ProbeClient*>(disp->custom)->Update([&](ProbeObservations& o) {
            o.disp_caps = true;
            o.disp_max_monitors = max_monitors;
        });
        return CHANNEL_RC_OK;
    }

    // Runs inside freerdp_client_context_new, before the constructor has stored the probe pointer,
    // so nothing here may use ProbeOf.
    static BOOL ClientNew(freerdp* instance, rdpContext*) {
        instance->PreConnect = PreConnect;
        instance->PostConnect = PostConnect;
        instance->PostDisconnect = PostDisconnect;
        instance->VerifyX509Certificate = VerifyCertificate;
        return TRUE;
    }
};

ProbeClient::ProbeClient(std::uint16_t port, bool clipboard) : port_(port) {
    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Size = sizeof(RDP_CLIENT_ENTRY_POINTS);
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.ContextSize = sizeof(ProbeContext);
    entry.ClientNew = Hooks::ClientNew;
    context_ = freerdp_client_context_new(&entry);
    if (!context_) throw std::runtime_error("freerdp_client_context_new failed");
    reinterpret_cast<ProbeContext*>(context_)->probe = this;
    rdpSettings* s = context_->settings;
    // The chain stops at the first setting the library refuses. TLS is the one security mode left
    // on, and with the graphics pipeline off, drawing arrives as ordinary updates that the paint
    // hooks can observe.
    const bool ok = freerdp_settings_set_string(s, FreeRDP_ServerHostname, "127.0.0.1") &&
                    freerdp_settings_set_uint32(s, FreeRDP_ServerPort, port) &&
                    freerdp_settings_set_string(s, FreeRDP_Username, "x") &&
                    freerdp_settings_set_string(s, FreeRDP_Password, "") &&
                    freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32) &&
                    freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE) &&
                    freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, FALSE) &&
                    freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE) &&
                    freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE) &&
                    freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE) &&
                    freerdp_settings_set_bool(s, FreeRDP_RedirectClipboard, clipboard) &&
                    freerdp_settings_set_uint32(s, FreeRDP_ClipboardFeatureMask,
                                                CLIPRDR_FLAG_LOCAL_TO_REMOTE | CLIPRDR_FLAG_REMOTE_TO_LOCAL) &&
                    freerdp_settings_set_bool(s, FreeRDP_SupportDisplayControl, TRUE) &&
                    freerdp_settings_set_bool(s, FreeRDP_DynamicResolutionUpdate, TRUE);
    // Manual-reset event: it stays signalled until Run resets it, so a wake-up sent while Run is
    // busy is not lost.
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ok || !wake_) {
        // The destructor does not run when a constructor throws, so what was created so far is
        // released here.
        if (wake_) CloseHandle(wake_);
        freerdp_client_context_free(context_);
        throw std::runtime_error("cannot set up the probe client");
    }
    // Started last, because Run uses the context and the wake event from its first moments.
    thread_ = std::thread([this] { Run(); });
}

// The order matters. stop_ refuses new actions, the abort breaks off a connect still in progress,
// and the event ends the wait in Run. The context and the event are freed only after the join, as
// the thread uses both until it ends.
ProbeClient::~ProbeClient() {
    {
        std::lock_guard<std::mutex> lock(actions_mutex_);
        stop_ = true;
    }
    freerdp_abort_connect_context(context_);
    SetEvent(wake_);
    thread_.join();
    freerdp_client_context_free(context_);
    CloseHandle(wake_);
}

void ProbeClient::Run() {
    freerdp* instance = context_->instance;
    const bool connected = freerdp_connect(instance);
    // Both flags change in one Update, so a waiter that sees connect_finished can rely on
    // connected.
    Update([connected](ProbeObservations& o) {
        o.connect_finished = true;
        o.connected = connected;
    });
    while (connected && !freerdp_shall_disconnect_context(context_)) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        // One slot is held back so that wake_ fits after the library's handles.
        DWORD count = freerdp_get_event_handles(context_, handles, MAXIMUM_WAIT_OBJECTS - 1);
        if (count == 0) break;
        handles[count++] = wake_;
        // The time-out of 100 ms makes the loop look at the disconnect state again even if no
        // handle is signalled.
        WaitForMultipleObjects(count, handles, FALSE, 100);
        // The reset must come before the swap. An action queued after the swap then signals the
        // event again, whereas a reset after the swap could wipe out that signal and delay the
        // action.
        ResetEvent(wake_);
        if (!freerdp_check_event_handles(context_)) break;
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard<std::mutex> lock(actions_mutex_);
            if (stop_) break;
            // Taking the whole queue lets the actions run without the lock, so other threads can
            // go on queuing meanwhile.
            actions.swap(actions_);
        }
        for (auto& action : actions) action();
    }
    // Actions still queued must not wait for ever.
    {
        std::lock_guard<std::mutex> lock(actions_mutex_);
        // With stop_ set under the lock, Call can queue nothing more, and each action left over
        // runs here once, which releases its waiting caller. The lock is held throughout, so an
        // action must not use Call itself.
        stop_ = true;
        for (auto& action : actions_) action();
        actions_.clear();
    }
    if (connected) freerdp_disconnect(instance);
    // Also set when the connection never came about, so waiting for disconnected ends in that case
    // too.
    Update([](ProbeObservations& o) { o.disconnected = true; });
}

// Queues the action and waits up to 10 seconds for its result. False can mean that the client has
// stopped, that the time ran out or that the action itself failed. It must not be called on the
// client thread, which would then wait for work only it can do.
bool ProbeClient::Call(const std::function<bool()>& action) {
    // Shared because std::function needs a copyable callable and a promise can only be moved. It
    // also keeps the promise alive if the caller gives up and the action runs later, which is why
    // actions capture their arguments by value.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    {
        std::lock_guard<std::mutex> lock(actions_mutex_);
        if (stop_) return false;
        // Runs on the client thread; when the client stops first it runs there with no
        // connection, so every action checks what it needs.
        actions_.push_back([action, result] { result->set_value(action()); });
    }
    SetEvent(wake_);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    return done.get();
}

bool ProbeClient::WaitUntil(const std::function<bool(const ProbeObservations&)>& done,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait and once more at the time-out. It runs with
    // mutex_ held, so it must not call Snapshot or SetDataAnswer, which lock the same mutex.
    return changed_.wait_for(lock, timeout, [&] { return done(seen_); });
}

ProbeObservations ProbeClient::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

// True means that the library took the event for sending, not that the server has handled it; the
// same goes for the other send methods.
bool ProbeClient::SendKey(std::uint16_t flags, std::uint8_t code) {
    return Call([this, flags, code] { return freerdp_input_send_keyboard_event(context_->input, flags, code) != 0; });
}

bool ProbeClient::SendUnicode(std::uint16_t flags, std::uint16_t code) {
    return Call([this, flags, code] {
        return freerdp_input_send_unicode_keyboard_event(context_->input, flags, code) != 0;
    });
}

bool ProbeClient::SendMouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return Call([this, flags, x, y] { return freerdp_input_send_mouse_event(context_->input, flags, x, y) != 0; });
}

bool ProbeClient::SendMonitorLayout(std::uint32_t width, std::uint32_t height) {
    return Call([this, width, height] {
        auto* disp = static_cast<DispClientContext*>(disp_.load());
        // The display channel opens some time after the connection, so a call made before then
        // returns false. Waiting for disp_caps first avoids this.
        if (!disp || !disp->SendMonitorLayout) return false;
        DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
        layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
        layout.Width = width;
        layout.Height = height;
        // Scales by 254/750, and adding 375, half the divisor, rounds to the nearest whole number:
        // 1024 gives 260471 / 750 = 347, and 768 gives 195447 / 750 = 260.
        layout.PhysicalWidth = (width * 254 + 375) / 750;
        layout.PhysicalHeight = (height * 254 + 375) / 750;
        layout.Orientation = ORIENTATION_LANDSCAPE;
        layout.DesktopScaleFactor = 100;
        layout.DeviceScaleFactor = 100;
        return disp->SendMonitorLayout(disp, 1, &layout) == CHANNEL_RC_OK;
    });
}

bool ProbeClient::SendFormatList(const std::vector<std::uint32_t>& format_ids) {
    return Call([this, format_ids] {
        auto* cliprdr = static_cast<CliprdrClientContext*>(cliprdr_.load());
        if (!cliprdr) return false;
        // The entries are zero-initialised, so the formats are announced by id alone, without
        // names.
        std::vector<CLIPRDR_FORMAT> formats(format_ids.size());
        for (std::size_t i = 0; i < format_ids.size(); ++i) formats[i].formatId = format_ids[i];
        CLIPRDR_FORMAT_LIST list{};
        list.common.msgType = CB_FORMAT_LIST;
        list.numFormats = static_cast<UINT32>(formats.size());
        // An empty list is valid and announces that the probe has nothing to offer.
        list.formats = formats.empty() ? nullptr : formats.data();
        return cliprdr->ClientFormatList(cliprdr, &list) == CHANNEL_RC_OK;
    });
}

// True only says that the request was sent. The data arrives later in ServerFormatDataResponse, so
// callers wait for server_data_responses to rise.
bool ProbeClient::RequestServerData(std::uint32_t format_id) {
    return Call([this, format_id] {
        auto* cliprdr = static_cast<CliprdrClientContext*>(cliprdr_.load());
        if (!cliprdr) return false;
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.common.msgType = CB_FORMAT_DATA_REQUEST;
    request.common.dataLen = 4;  // the library sizes the packet from it
        request.requestedFormatId = format_id;
        return cliprdr->ClientFormatDataRequest(cliprdr, &request) == CHANNEL_RC_OK;
    });
}

// Applies to requests that arrive from now on, until it is set again; nullopt brings back the
// failure reply.
void ProbeClient::SetDataAnswer(std::optional<std::vector<std::uint8_t>> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_answer_ = std::move(answer);
}

}  // namespace ravlo::testing
