/*
 * Runs one RDP client connection on top of a FreeRDP peer. Initialize builds the context, loads
 * key and certificate and installs the callbacks; after that the owner waits on the handles from
 * EventHandles and calls Check to move the connection forward. Activation starts the clipboard and
 * paints the desktop, and Check opens display control once the dynamic channels are ready. Paint
 * and Resize serve the test's commands, and layouts from the client reach Resize through the task
 * queue. The activated_ flag holds painting and channel opening back while the client is not, or
 * not yet again, active.
 */
#include "peer_session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <freerdp/channels/channels.h>
#include <freerdp/channels/drdynvc.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/constants.h>
#include <freerdp/crypto/certificate.h>
#include <freerdp/crypto/privatekey.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>

#include "server_output.h"

namespace ravlo::rdpserver {

namespace {
// FreeRDP allocates ContextSize bytes and passes the block around as rdpContext, so base must stay
// the first member for the casts back to work.
struct PeerContext {
    rdpContext base;
    PeerSession* session;
    HANDLE vcm;
};

// Masking to 16 bits keeps the text at six characters, which fit the buffer with their terminator.
std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// Upper bound for the pixel bytes of one surface command; large paints go out as strips.
constexpr std::uint32_t kMaxStripBytes = 256 * 1024;
}  // namespace

// Takes over the peer, which the destructor frees. The other objects are used for the whole life
// of the session, so they should outlive it.
PeerSession::PeerSession(freerdp_peer* peer, const ServerOptions& options, ServerSwitches& switches,
                         ClipboardAnswers& answers, TaskQueue& tasks)
    : peer_(peer), options_(options), switches_(switches), answers_(answers), tasks_(tasks),
      colour_{options.red, options.green, options.blue} {}

// Clearing the flag first makes layout tasks still in the queue return without touching this
// object.
PeerSession::~PeerSession() {
    *alive_ = false;
    // Channel threads stop before the connection and its channel manager go away.
    display_.reset();
    clipboard_.reset();
    // Disconnecting works through the context, which is missing if Initialize was not called or
    // could not create it; then only the connection itself is closed.
    if (peer_->context) {
        peer_->Disconnect(peer_);
        freerdp_peer_context_free(peer_);
    } else {
        peer_->Close(peer_);
    }
    freerdp_peer_free(peer_);
}

// Valid only once OnContextNew has stored the session pointer in the context.
PeerSession* PeerSession::From(freerdp_peer* peer) {
    return reinterpret_cast<PeerContext*>(peer->context)->session;
}

HANDLE PeerSession::vcm() const { return reinterpret_cast<PeerContext*>(peer_->context)->vcm; }

std::uint32_t PeerSession::DesktopWidth() const {
    return freerdp_settings_get_uint32(peer_->context->settings, FreeRDP_DesktopWidth);
}

std::uint32_t PeerSession::DesktopHeight() const {
    return freerdp_settings_get_uint32(peer_->context->settings, FreeRDP_DesktopHeight);
}

// Runs inside freerdp_peer_context_new, which is why ContextExtra must be set before that call.
// Returning false makes the creation of the context fail.
BOOL PeerSession::OnContextNew(freerdp_peer* peer, rdpContext* context) {
    auto* ctx = reinterpret_cast<PeerContext*>(context);
    ctx->session = static_cast<PeerSession*>(peer->ContextExtra);
    // FreeRDP's implementation takes the context itself in place of a server name, hence the cast.
    ctx->vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(context));
    return ctx->vcm && ctx->vcm != INVALID_HANDLE_VALUE;
}

void PeerSession::OnContextFree(freerdp_peer*, rdpContext* context) {
    auto* ctx = reinterpret_cast<PeerContext*>(context);
    // Also has to cope with a context whose channel manager failed to open, so both kinds of
    // invalid handle are skipped.
    if (ctx->vcm && ctx->vcm != INVALID_HANDLE_VALUE) WTSCloseServer(ctx->vcm);
    ctx->vcm = nullptr;
}

bool PeerSession::Initialize(std::string& error) {
    // Size, extra pointer and both callbacks are read during context creation, so setting them
    // later would have no effect on it.
    peer_->ContextSize = sizeof(PeerContext);
    peer_->ContextExtra = this;
    peer_->ContextNew = OnContextNew;
    peer_->ContextFree = OnContextFree;
    if (!freerdp_peer_context_new(peer_)) {
        error = "cannot create the peer context";
        return false;
    }
    rdpSettings* settings = peer_->context->settings;
    rdpPrivateKey* key = freerdp_key_new_from_file(options_.key_path.c_str());
    // On success the settings own the key and free it with themselves. On failure it still belongs
    // to this function, so it is freed here; the certificate below follows the same rule.
    if (!key || !freerdp_settings_set_pointer_len(settings, FreeRDP_RdpServerRsaKey, key, 1)) {
        freerdp_key_free(key);
        error = "cannot load the private key " + options_.key_path;
        return false;
    }
    rdpCertificate* cert = freerdp_certificate_new_from_file(options_.cert_path.c_str());
    if (!cert || !freerdp_settings_set_pointer_len(settings, FreeRDP_RdpServerCertificate, cert, 1)) {
        freerdp_certificate_free(cert);
        error = "cannot load the certificate " + options_.cert_path;
        return false;
    }
    // TLS is the only security mode left on. The graphics pipeline is off and surface commands are
    // on because SendSurface paints with the latter. The chain stops at the first setting that
    // cannot be applied.
    const bool ok = freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE) &&
                    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32) &&
                    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, options_.width) &&
                    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, options_.height) &&
                    freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_SurfaceCommandsEnabled, TRUE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl, options_.disp) &&
                    freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, TRUE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_HasHorizontalWheel, TRUE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_HasExtendedMouseEvent, TRUE) &&
                    freerdp_settings_set_bool(settings, FreeRDP_FastPathInput, options_.fast_path_input) &&
                    freerdp_settings_set_bool(settings, FreeRDP_FastPathOutput, TRUE);
    if (!ok) {
        error = "cannot apply the server settings";
        return false;
    }
    peer_->PostConnect = OnPostConnect;
    peer_->Activate = OnActivate;
    // The input object belongs to the context, so handlers can be installed only after the context
    // exists, and they are in place before the peer is initialised.
    rdpInput* input = peer_->context->input;
    input->SynchronizeEvent = OnSynchronize;
    input->KeyboardEvent = OnKeyboard;
    input->UnicodeKeyboardEvent = OnUnicode;
    input->MouseEvent = OnMouse;
    input->ExtendedMouseEvent = OnExtendedMouse;
    input->RelMouseEvent = OnRelativeMouse;
    if (!peer_->Initialize(peer_)) {
        error = "peer initialisation failed";
        return false;
    }
    return true;
}

// Fills the array for a wait and returns the count, or 0 on failure. One slot is held back for the
// channel manager: with max 32 the peer may use up to 31 handles.
DWORD PeerSession::EventHandles(HANDLE* handles, DWORD max) const {
    if (max < 2) return 0;
    DWORD count = peer_->GetEventHandles(peer_, handles, max - 1);
    if (count == 0) return 0;
    handles[count++] = WTSVirtualChannelManagerGetEventHandle(vcm());
    return count;
}

// One round of work after a wait. False means that the connection or its channels failed and the
// session cannot go on.
bool PeerSession::Check() {
    if (!peer_->CheckFileDescriptor(peer_)) return false;
    // Opening dynamic channels before activation would leave drdynvc half initialised.
    if (!WTSVirtualChannelManagerCheckFileDescriptorEx(vcm(), activated_ ? TRUE : FALSE)) return false;
    // The dynamic channel transport becomes ready only some rounds after activation, so this is
    // tested on each call until the channel exists. The failure flag stops a refused channel from
    // being tried again in each round.
    if (options_.disp && !display_ && !display_failed_ &&
        WTSVirtualChannelManagerIsChannelJoined(vcm(), DRDYNVC_SVC_CHANNEL_NAME) &&
        WTSVirtualChannelManagerGetDrdynvcState(vcm()) == DRDYNVC_STATE_READY)
        OpenDisplayControl();
    return true;
}

BOOL PeerSession::OnPostConnect(freerdp_peer* peer) {
    (void)From(peer);
    EmitLine("connected");
    return TRUE;
}

// Runs after the first connection sequence and again after a resize, when the client is activated
// anew. The work here must therefore bear repetition: StartClipboard guards itself, and the
// repaint covers the new desktop size.
BOOL PeerSession::OnActivate(freerdp_peer* peer) {
    PeerSession* self = From(peer);
    self->activated_ = true;
    EmitLine("activated " + std::to_string(self->DesktopWidth()) + " " + std::to_string(self->DesktopHeight()));
    self->StartClipboard();
    if (self->switches_.frames) self->SendSurface({0, 0, self->DesktopWidth(), self->DesktopHeight()});
    return TRUE;
}

void PeerSession::StartClipboard() {
    if (!options_.cliprdr || clipboard_checked_) return;
    // Set before the outcome is known, so later activations neither repeat the "absent" event nor
    // retry a failed start.
    clipboard_checked_ = true;
    if (!WTSVirtualChannelManagerIsChannelJoined(vcm(), CLIPRDR_SVC_CHANNEL_NAME)) {
        EmitLine("cliprdr absent");
        return;
    }
    auto clipboard = std::make_unique<ClipboardServer>(vcm(), peer_->context, answers_);
    // On failure the local object is destroyed and clipboard_ stays null, which clipboard commands
    // report as a missing channel.
    if (!clipboard->Start()) {
        std::fprintf(stderr, "ravlo-test-rdp-server: the clipboard channel did not start\n");
        return;
    }
    clipboard_ = std::move(clipboard);
    EmitLine("cliprdr open");
}

void PeerSession::OpenDisplayControl() {
    std::weak_ptr<bool> alive = alive_;
    TaskQueue& tasks = tasks_;
    // Layouts arrive on the channel's thread, so the handler touches nothing of the session and
    // only posts a task. The queue is captured directly by reference for that reason.
    auto on_layout = [this, alive, &tasks](std::uint32_t width, std::uint32_t height) {
        tasks.Post([this, alive, width, height]() {
            // The lock fails once the session is gone, and the flag is false from the start of its
            // destructor. The check holds through the Resize call only if tasks run on the thread
            // that also destroys the session.
            auto flag = alive.lock();
            if (!flag || !*flag) return;
            const std::string error = Resize(width, height);
            if (!error.empty()) std::fprintf(stderr, "ravlo-test-rdp-server: layout not applied: %s\n", error.c_str());
        });
    };
    display_ = std::make_unique<DisplayControlServer>(vcm(), peer_->context, switches_, on_layout);
    if (!display_->Open()) {
        std::fprintf(stderr, "ravlo-test-rdp-server: the display-control channel did not open\n");
        // Destroying the object closes a channel that opened but could not send its capabilities.
        display_.reset();
        display_failed_ = true;
    }
}

// Fills the rectangle with the current colour, in horizontal strips small enough for the client.
// At 1024x768 a row is 4096 bytes, so with the full 256 KiB limit a strip has 64 rows and 12
// strips cover the desktop.
bool PeerSession::SendSurface(const PaintRect& rect) {
    rdpContext* context = peer_->context;
    rdpSettings* settings = context->settings;
    std::uint32_t max_bytes = kMaxStripBytes;
    const std::uint32_t multifrag = freerdp_settings_get_uint32(settings, FreeRDP_MultifragMaxRequestSize);
    // Keeps the pixels 4096 bytes below the client's request size, which leaves room for the
    // headers. Sizes of 4096 or less are ignored, as the subtraction would give zero or wrap
    // around.
    if (multifrag > 4096) max_bytes = std::min(max_bytes, multifrag - 4096);
    const std::uint32_t row_bytes = rect.width * 4;
    // The inner maximum avoids dividing by zero for an empty width, and the outer one still sends
    // one row at a time when a row alone exceeds the limit.
    const std::uint32_t rows_per_strip = std::max<std::uint32_t>(1, max_bytes / std::max<std::uint32_t>(row_bytes, 1));
    // The area has a single colour, so one buffer serves all strips; a shorter last strip just
    // uses the front of it.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(row_bytes) * std::min(rows_per_strip, rect.height));
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Pixels go out as blue, green, red and a filler byte, while colour_ is stored as red,
        // green, blue.
        pixels[i] = colour_[2];
        pixels[i + 1] = colour_[1];
        pixels[i + 2] = colour_[0];
        pixels[i + 3] = 0xFF;
    }
    for (std::uint32_t top = 0; top < rect.height; top += rows_per_strip) {
        // The last strip takes what is left: 1080 rows in strips of 34 make 31 full strips and one
        // of 26.
        const std::uint32_t rows = std::min(rows_per_strip, rect.height - top);
        SURFACE_BITS_COMMAND cmd{};
        cmd.cmdType = CMDTYPE_STREAM_SURFACE_BITS;
        cmd.destLeft = rect.x;
        cmd.destTop = rect.y + top;
        // Right and bottom are exclusive edges, so each strip starts where the one before it
        // ended.
        cmd.destRight = rect.x + rect.width;
        cmd.destBottom = rect.y + top + rows;
        cmd.bmp.bpp = 32;
        cmd.bmp.codecID = RDP_CODEC_ID_NONE;
        cmd.bmp.width = static_cast<UINT16>(rect.width);
        cmd.bmp.height = static_cast<UINT16>(rows);
        cmd.bmp.bitmapDataLength = row_bytes * rows;
        cmd.bmp.bitmapData = pixels.data();
        cmd.skipCompression = TRUE;
        if (!context->update->SurfaceBits(context, &cmd)) return false;
    }
    // One event for the whole rectangle, sent after the last strip; if a strip fails there is no
    // event, even though earlier strips went out.
    EmitLine("painted " + std::to_string(colour_[0]) + " " + std::to_string(colour_[1]) + " " +
             std::to_string(colour_[2]) + " " + std::to_string(rect.x) + " " + std::to_string(rect.y) + " " +
             std::to_string(rect.width) + " " + std::to_string(rect.height));
    return true;
}

std::string PeerSession::Paint(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                               std::optional<PaintRect> rect) {
    // The colour is stored before any check, so a refused or early paint still decides the colour
    // of the next full repaint.
    colour_[0] = red;
    colour_[1] = green;
    colour_[2] = blue;
    if (!switches_.frames) return "frames are off";
    // Counts as success without a "painted" event, because OnActivate will paint the whole desktop
    // in the new colour.
    if (!activated_) return {};
    PaintRect area = rect.value_or(PaintRect{0, 0, DesktopWidth(), DesktopHeight()});
    // The rectangle may touch the edge but not cross it: on a desktop 1024 wide, X 1000 with W 24
    // passes and W 25 is refused.
    if (area.width == 0 || area.height == 0 || area.x + area.width > DesktopWidth() ||
        area.y + area.height > DesktopHeight())
        return "rectangle outside the desktop";
    return SendSurface(area) ? std::string() : "surface update failed";
}

// Returns an empty string on success and otherwise the reason. Success means that the resize was
// started; the client has taken it on only when OnActivate reports the new size.
std::string PeerSession::Resize(std::uint32_t width, std::uint32_t height) {
    if (!activated_) return "session not active";
    rdpSettings* settings = peer_->context->settings;
    if (!freerdp_settings_get_bool(settings, FreeRDP_DesktopResize)) return "client does not support desktop resize";
    if (width < 200 || height < 200 || width > 8192 || height > 8192) return "size out of range";
    // The new size must be in the settings before DesktopResize, since the new activation
    // announces the size found there.
    if (!freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, width) ||
        !freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, height))
        return "cannot set the desktop size";
    // Cleared before the resize begins, so that until the next OnActivate paints are held back,
    // further resizes are refused and Check opens no dynamic channels.
    activated_ = false;
    if (!peer_->context->update->DesktopResize(peer_->context)) return "desktop resize failed";
    EmitLine("desktop " + std::to_string(width) + " " + std::to_string(height));
    return {};
}

// The text needs 21 characters and a terminator, which fit the buffer.
BOOL PeerSession::OnSynchronize(rdpInput*, UINT32 flags) {
    char text[32];
    std::snprintf(text, sizeof text, "input sync 0x%08x", flags);
    EmitLine(text);
    return TRUE;
}

// Flags and code are reported as they arrived, not translated: flags 0x8000 with code 30 give
// "input key 0x8000 30".
BOOL PeerSession::OnKeyboard(rdpInput*, UINT16 flags, UINT8 code) {
    EmitLine("input key " + Hex16(flags) + " " + std::to_string(code));
    return TRUE;
}

BOOL PeerSession::OnUnicode(rdpInput*, UINT16 flags, UINT16 code) {
    EmitLine("input unicode " + Hex16(flags) + " " + std::to_string(code));
    return TRUE;
}

BOOL PeerSession::OnMouse(rdpInput*, UINT16 flags, UINT16 x, UINT16 y) {
    EmitLine("input mouse " + Hex16(flags) + " " + std::to_string(x) + " " + std::to_string(y));
    return TRUE;
}

BOOL PeerSession::OnExtendedMouse(rdpInput*, UINT16 flags, UINT16 x, UINT16 y) {
    EmitLine("input extmouse " + Hex16(flags) + " " + std::to_string(x) + " " + std::to_string(y));
    return TRUE;
}

// The deltas are signed, so a move to the left is printed as a negative number such as -5.
BOOL PeerSession::OnRelativeMouse(rdpInput*, UINT16 flags, INT16 dx, INT16 dy) {
    EmitLine("input relmouse " + Hex16(flags) + " " + std::to_string(dx) + " " + std::to_string(dy));
    return TRUE;
}

}  // namespace ravlo::rdpserver
