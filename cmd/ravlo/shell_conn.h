// The client end of the shell WebSocket. One reader and one writer may work at the same time,
// each from its own thread; the connection's I/O runs on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errs/errs.h"
#include "shell_context.h"

namespace ravlo {

class shellConn;

struct shellDialResult {
    std::shared_ptr<shellConn> conn;  // set when the upgrade was accepted
    bool answered = false;            // an HTTP answer arrived but refused the upgrade
    int status = 0;                   // its status
    std::string body;                 // the first bytes of its body (shellTransport's bound)
    errs::error err;                  // why the dial failed
};

enum class shellReadAction { next, pause, stop };

struct shellReadResult {
    errs::error err;    // null: a whole message was read
    int closeCode = 0;  // the close status the application sent, when it closed the connection
};

class shellConn {
public:
    static constexpr size_t maxMessage = 32768;

    // Opens the TCP connection to host:port and upgrades it at `target`, sending `authorization`
    // as the Authorization header. No time limit applies to the answer; of a refusal's body only
    // the first bytes are read, for a few seconds at most (shellTransport).
    static shellDialResult dial(const std::string& host, const std::string& port, const std::string& target,
                                const std::string& authorization);

    ~shellConn();
    shellConn(const shellConn&) = delete;
    shellConn& operator=(const shellConn&) = delete;

    // Reads whole messages, text or binary, one after the other on the I/O thread, handing each
    // to `onMessage`, whose answer says whether to read the next one now, later (resumeReading)
    // or no more. A failed read ends the loop through `onEnd` (also called on the I/O thread;
    // with a null error after "stop"). Cancelling `ctx` while a read is under way closes the
    // connection at once. A message over maxMessage bytes is answered with close status 1009
    // and fails the read.
    void readMessages(const std::shared_ptr<shellContext>& ctx,
                      std::function<shellReadAction(std::string_view)> onMessage,
                      std::function<void(shellReadResult)> onEnd);
    void resumeReading();

    // Writes one text message. When `limit` passes or `ctx` is cancelled while the write is
    // under way, the connection is closed at once and the write fails.
    errs::error write(std::string_view message, std::chrono::nanoseconds limit, shellContext& ctx);

    // The closing handshake: status 1000, empty reason, 5 s at most; sends nothing when a close
    // frame went out already or the connection is gone. Then stops the I/O thread.
    void close();

    struct impl;

private:
    explicit shellConn(std::unique_ptr<impl> p);
    std::shared_ptr<impl> impl_;
};

}  // namespace ravlo
