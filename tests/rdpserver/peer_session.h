// One connected client of the test RDP server: its connection sequence, virtual channels,
// surface updates, desktop resizes and input events. Runs on the server's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <freerdp/peer.h>

#include "clipboard_server.h"
#include "display_control_server.h"
#include "server_options.h"
#include "task_queue.h"

namespace ravlo::rdpserver {

struct PaintRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

class PeerSession {
public:
    // Takes ownership of `peer`.
    PeerSession(freerdp_peer* peer, const ServerOptions& options, ServerSwitches& switches,
                ClipboardAnswers& answers, TaskQueue& tasks);
    ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Creates the context, loads certificate and key and starts the connection sequence.
    bool Initialize(std::string& error);
    DWORD EventHandles(HANDLE* handles, DWORD max) const;
    // Processes what arrived; false once the connection has ended.
    bool Check();

    // Sets the colour and paints it over `rect` (whole desktop when absent) if the session
    // is active; an inactive session paints the colour at its next activation.
    std::string Paint(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::optional<PaintRect> rect);
    std::string Resize(std::uint32_t width, std::uint32_t height);  // empty, or why not
    ClipboardServer* clipboard() const { return clipboard_.get(); }
    DisplayControlServer* display() const { return display_ && display_->is_open() ? display_.get() : nullptr; }

private:
    static BOOL OnContextNew(freerdp_peer* peer, rdpContext* context);
    static void OnContextFree(freerdp_peer* peer, rdpContext* context);
    static BOOL OnPostConnect(freerdp_peer* peer);
    static BOOL OnActivate(freerdp_peer* peer);
    static BOOL OnSynchronize(rdpInput* input, UINT32 flags);
    static BOOL OnKeyboard(rdpInput* input, UINT16 flags, UINT8 code);
    static BOOL OnUnicode(rdpInput* input, UINT16 flags, UINT16 code);
    static BOOL OnMouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y);
    static BOOL OnExtendedMouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y);
    static BOOL OnRelativeMouse(rdpInput* input, UINT16 flags, INT16 dx, INT16 dy);
    static PeerSession* From(freerdp_peer* peer);

    HANDLE vcm() const;
    std::uint32_t DesktopWidth() const;
    std::uint32_t DesktopHeight() const;
    bool SendSurface(const PaintRect& rect);
    void StartClipboard();
    void OpenDisplayControl();

    freerdp_peer* peer_;
    const ServerOptions& options_;
    ServerSwitches& switches_;
    ClipboardAnswers& answers_;
    TaskQueue& tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool activated_ = false;
    std::uint8_t colour_[3];
    std::unique_ptr<ClipboardServer> clipboard_;
    bool clipboard_checked_ = false;
    std::unique_ptr<DisplayControlServer> display_;
    bool display_failed_ = false;
};

}  // namespace ravlo::rdpserver
