// ravlo-test-rdp-server: a small RDP server on libfreerdp-server3 that tests steer through
// standard input and observe through standard output.
//
// Usage: ravlo-test-rdp-server --cert FILE --key FILE [--port N] [--size WxH] [--color R,G,B]
//            [--no-frames] [--no-disp-caps] [--no-disp-apply] [--no-cliprdr] [--no-disp]
//            [--slow-path-input]
//   Listens on 127.0.0.1:N (N = 0, the default, picks a free port), TLS security only, one
//   client at a time (further clients wait in the backlog until the current one leaves).
//   The desktop starts at WxH (default 1024x768) painted R,G,B (default 32,64,128).
//   Diagnostics and library logging go to standard error.
//
// Commands (standard input, one per line, words separated by blanks). Each command gets exactly
// one reply line, "ok" or "error <reason>", in command order; events never start with either.
//   ping                              reply only (a barrier)
//   frames on|off                     send surface updates, or none at all
//   paint R G B [X Y W H]             set the colour, paint it (whole desktop by default);
//                                     while not active the colour is painted at activation
//   resize W H                        server-side desktop resize (reactivation follows)
//   cliprdr formats [ID:NAME ...]     announce a format list (NAME may be empty: "13:")
//   cliprdr respond ok [HEX]|fail     answer the waiting data request, else the next one
//   cliprdr autorespond ok [HEX]|fail|off   standing answer for every later request
//   cliprdr request ID                ask the client for its data in format ID
//   disp caps on|off                  send the display-control capabilities when the
//                                     channel opens, or withhold them
//   disp caps send                    send the capabilities now
//   disp apply on|off                 apply a received monitor layout as a desktop resize
//   disconnect                        drop the current client
//   quit                              stop the server (end of input does the same)
//
// Events (standard output, one per line; HEX is lower-case, no separators):
//   ready PORT                        listening
//   connected                         a client finished the connection sequence
//   activated W H                     the client is active at this desktop size
//   painted R G B X Y W H             a surface update was sent
//   desktop W H                       a desktop resize was sent
//   cliprdr open | cliprdr absent     at the first activation: the clipboard channel started,
//                                     or the client did not join it
//   cliprdr ready                     the client's clipboard capabilities arrived
//   cliprdr formatlist [ID:HEXNAME ...]   the client's format list (acknowledged with OK)
//   cliprdr formatlistresponse ok|fail
//   cliprdr datarequest ID            the client asks for the server's data
//   cliprdr answered ok [HEX]|fail    the server answered a data request
//   cliprdr data ok [HEX]|fail        the client's answer to "cliprdr request"
//   disp open                         the display-control channel is open
//   disp caps sent MAXMONITORS        the capabilities went out
//   disp layout W H PHYSW PHYSH ORIENTATION DESKTOPSCALE DEVICESCALE   one per monitor
//   input key 0xFLAGS CODE | input unicode 0xFLAGS CODE | input mouse 0xFLAGS X Y |
//   input extmouse 0xFLAGS X Y | input relmouse 0xFLAGS DX DY | input sync 0xFLAGS
//   disconnected                      the client is gone

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <freerdp/channels/wtsvc.h>
#include <freerdp/channels/channels.h>
#include <freerdp/crypto/certificate.h>
#include <freerdp/crypto/privatekey.h>
#include <freerdp/listener.h>
#include <winpr/ssl.h>
#include <winpr/wtsapi.h>

#include "control_commands.h"
#include "peer_session.h"
#include "server_options.h"
#include "server_output.h"
#include "task_queue.h"

namespace ravlo::rdpserver {
namespace {

// Reads standard input without blocking and hands out complete lines.
class CommandReader {
public:
    CommandReader() : event_(CreateFileDescriptorEventA(nullptr, FALSE, FALSE, STDIN_FILENO, WINPR_FD_READ)) {}
    ~CommandReader() {
        if (event_) CloseHandle(event_);
    }
    HANDLE Event() const { return event_; }
    bool at_end() const { return at_end_; }

    // Reads what is there; returns the complete lines.
    std::vector<std::string> Poll() {
        std::vector<std::string> lines;
        while (!at_end_) {
            pollfd pfd{STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR))) break;
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                at_end_ = true;
                break;
            }
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending_.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
        pending_.erase(0, start);
        return lines;
    }

private:
    HANDLE event_;
    std::string pending_;
    bool at_end_ = false;
};

int OpenListeningSocket(std::uint16_t port, std::uint16_t& bound_port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    bound_port = ntohs(addr.sin_port);
    return fd;
}

struct Server {
    ServerOptions options;
    ServerSwitches switches;
    ClipboardAnswers answers;
    TaskQueue tasks;
    std::unique_ptr<PeerSession> session;
    bool session_failed = false;

    static BOOL OnPeerAccepted(freerdp_listener* listener, freerdp_peer* peer) {
        auto* self = static_cast<Server*>(listener->info);
        auto session = std::make_unique<PeerSession>(peer, self->options, self->switches, self->answers, self->tasks);
        std::string error;
        if (!session->Initialize(error)) {
            std::fprintf(stderr, "ravlo-test-rdp-server: %s\n", error.c_str());
            // The session owns the peer and frees it; the listener must not.
            session.reset();
            return TRUE;
        }
        self->session = std::move(session);
        return TRUE;
    }

    void EndSession() {
        if (!session) return;
        session.reset();
        EmitLine("disconnected");
    }
};

int Run(int argc, char** argv) {
    std::string error;
    std::optional<ServerOptions> options = ParseServerOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "ravlo-test-rdp-server: %s\n", error.c_str());
        return 2;
    }
    // Each client loads its own copy; reading them once here stops a bad pair before "ready".
    rdpCertificate* cert = freerdp_certificate_new_from_file(options->cert_path.c_str());
    rdpPrivateKey* key = freerdp_key_new_from_file(options->key_path.c_str());
    const bool loaded = cert && key;
    freerdp_certificate_free(cert);
    freerdp_key_free(key);
    if (!loaded) {
        std::fprintf(stderr, "ravlo-test-rdp-server: cannot load the certificate %s or the key %s\n",
                     options->cert_path.c_str(), options->key_path.c_str());
        return 1;
    }

    Server server;
    server.options = *options;
    server.switches.frames = options->frames;
    server.switches.disp_caps = options->disp_caps;
    server.switches.disp_apply = options->disp_apply;

    std::uint16_t port = 0;
    const int fd = OpenListeningSocket(options->port, port);
    if (fd < 0) {
        std::fprintf(stderr, "ravlo-test-rdp-server: cannot listen on 127.0.0.1:%u: %s\n", options->port,
                     std::strerror(errno));
        return 1;
    }
    std::unique_ptr<freerdp_listener, decltype(&freerdp_listener_free)> listener(freerdp_listener_new(),
                                                                                 freerdp_listener_free);
    if (!listener || !listener->OpenFromSocket(listener.get(), fd)) {
        close(fd);
        std::fprintf(stderr, "ravlo-test-rdp-server: the listener did not start\n");
        return 1;
    }
    listener->info = &server;
    listener->PeerAccepted = Server::OnPeerAccepted;
    CommandReader reader;
    EmitLine("ready " + std::to_string(port));

    bool quit = false;
    while (!quit) {
        HANDLE handles[64];
        DWORD count = 0;
        if (reader.Event() && !reader.at_end()) handles[count++] = reader.Event();
        handles[count++] = server.tasks.Event();
        if (server.session) {
            count += server.session->EventHandles(handles + count, 64 - count);
        } else {
            count += listener->GetEventHandles(listener.get(), handles + count, 64 - count);
        }
        WaitForMultipleObjects(count, handles, FALSE, 20);

        if (!server.session) {
            if (!listener->CheckFileDescriptor(listener.get())) {
                std::fprintf(stderr, "ravlo-test-rdp-server: the listener failed\n");
                break;
            }
        }
        if (server.session && !server.session->Check()) server.EndSession();
        server.tasks.RunAll();

        for (const std::string& line : reader.Poll()) {
            CommandTarget target{server.switches, server.answers, server.session.get()};
            EmitLine(RunCommand(line, target));
            if (target.disconnect) server.EndSession();
            if (target.quit) quit = true;
            if (quit) break;
        }
        if (reader.at_end()) quit = true;
    }
    server.EndSession();
    listener->Close(listener.get());
    return 0;
}

}  // namespace
}  // namespace ravlo::rdpserver

int main(int argc, char** argv) {
    WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
    winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
    ravlo::rdpserver::RouteLibraryLogToStderr();
    return ravlo::rdpserver::Run(argc, argv);
}
