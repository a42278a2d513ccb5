/*
 * Runs one WebSocket connection on an I/O thread of its own. dial connects and shakes hands on the
 * calling thread, then starts the I/O thread; from then on the stream is used only by handlers
 * running there. write and close post their work and block until it is done, while readMessages
 * returns at once and its callbacks run as messages arrive. Cancelling a context closes the socket
 * under a pending read or write, whose own handler then reports the failure. stop lets queued
 * handlers finish before it joins the thread.
 */
#include "shell_conn.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "errs/quote.h"
#include "shell_transport.h"

namespace ravlo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Operating-system failures read as the system's own lower-case text; others as the library's.
errs::error fromCode(const beast::error_code& ec) {
    // An errno number has meaning only in the system categories; a websocket error's value read as
    // errno would give an unrelated text.
    if (ec.category() == boost::system::system_category() || ec.category() == net::error::get_system_category()) {
        return errs::FromErrno(ec.value());
    }
    return errs::New(ec.message());
}

constexpr std::chrono::seconds closeLimit{5};

// Also sent as the close reason, which the WebSocket protocol limits to 123 bytes, so it must stay
// short.
std::string readLimitText() { return "read limited at " + std::to_string(shellConn::maxMessage + 1) + " bytes"; }

}  // namespace

struct shellConn::impl {
    // The first member, so destroyed last: the stream and the timers refer to it.
    net::io_context ioc;
    websocket::stream<shellTransport> ws{ioc};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread io;

    // Touched only on the I/O thread.
    net::steady_timer writeTimer{ioc};
    net::steady_timer closeTimer{ioc};
    uint64_t writeGeneration = 0;
    std::vector<char> readBuffer = std::vector<char>(maxMessage + 1);  // one byte more than a message may hold
    size_t readSize = 0;
    bool reading = false;
    bool writing = false;
    bool broken = false;     // closed at once, without a close frame
    bool closeSent = false;  // a close frame went out from this side
    bool shut = false;       // the I/O thread is winding down

    // Guards posting against the end of the I/O thread.
    std::mutex postMu;
    // Set under postMu together with the last post in stop, so no handler can be queued behind it
    // and leave a caller waiting on its promise.
    bool stopped = false;

    // False means fn will not run, so the caller must not wait for its result.
    template <class F>
    bool post(F&& fn) {
        std::lock_guard<std::mutex> lock(postMu);
        if (stopped) return false;
        net::post(ioc, std::forward<F>(fn));
        return true;
    }

    // The closing handshake with `reason`, 5 s at most; `done` gets its result. The limit is kept
    // here rather than by the websocket layer, whose timer would outlast a handshake that the
    // application ends by closing the connection and keep the I/O thread for the whole 5 s.
    template <class Done>
    void closeWithin(const websocket::close_reason& reason, Done done) {
        closeSent = true;
        closeTimer.expires_after(closeLimit);
        closeTimer.async_wait([this](beast::error_code ec) {
            if (ec) return;  // the handshake ended first
            broken = true;
            beast::error_code ignored;
            // Closing the socket makes async_close complete with an error, so done still runs
            // after a timeout.
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
        ws.async_close(reason, [this, done = std::move(done)](beast::error_code ec) mutable {
            closeTimer.cancel();
            done(ec);
        });
    }

    // Closes the connection at once when a read or a write is under way.
    void abortBusy() {
        // An idle connection keeps its socket, so close() can still send a close frame. An
        // operation cut off here ends through its own handler.
        if (!(reading || writing)) return;
        broken = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void start() {
        // The guard comes before the thread: with nothing queued, run() would return at once.
        work.emplace(ioc.get_executor());
        io = std::thread([this] { ioc.run(); });
    }

    // Must not be called on the I/O thread, which would then join itself. A second call, such as
    // the destructor's after close(), returns at the flag.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(postMu);
            if (stopped) return;
            stopped = true;
            net::post(ioc, [this] {
                shut = true;
                abortBusy();
                ws.next_layer().stopTeardownLimit();
                work.reset();
            });
        }
        if (io.joinable()) io.join();
    }

    // The read loop, one message at a time.
    std::function<shellReadAction(std::string_view)> onMessage;
    std::function<void(shellReadResult)> onEnd;
    std::shared_ptr<shellContext> loopCtx;
    shellContext::callbackId loopCancel = 0;

    void endLoop(shellReadResult r) {
        reading = false;
        loopCtx->forget(loopCancel);
        auto end = std::move(onEnd);
        // Cleared before the end callback runs, so a late resumeReading does nothing.
        onMessage = nullptr;
        end(std::move(r));
    }

    void readNext() {
        // abortBusy leaves an idle connection alone, so a cancellation during a pause is noticed
        // only here, after the resume.
        if (shut || broken || loopCtx->cancelled() || !ws.is_open()) {
            endLoop({errs::New(loopCtx->cancelled() ? "context canceled" : "connection closed"), 0});
            return;
        }
        reading = true;
        readSize = 0;
        readSome();
    }

    // Appends to what readBuffer already holds: pieces of 1000 and 500 bytes make readSize 1500
    // and one onMessage call.
    void readSome() {
        net::mutable_buffer room(readBuffer.data() + readSize, readBuffer.size() - readSize);
        ws.async_read_some(room, [this](beast::error_code ec, size_t n) {
            readSize += n;
            if (ec) {
                shellReadResult r;
                if (ec == websocket::error::closed) {
                    // Set only for a close frame; sessionReader::run takes 1000 as a normal end.
                    r.closeCode = ws.reason().code;
                    std::string reason(ws.reason().reason.data(), ws.reason().reason.size());
                    r.err = errs::New("received close frame: status = " + std::to_string(r.closeCode) +
                                      " and reason = " + errs::Quote(reason));
                } else if (ec == net::error::eof) {
                    r.err = errs::New("failed to read: EOF");
                } else {
                    r.err = errs::Context("failed to read", fromCode(ec));
                }
                endLoop(std::move(r));
                return;
            }
            // Tested before is_message_done: exactly maxMessage bytes pass, while a filled spare
            // byte proves the message too long and leaves no room for another read.
            if (readSize > maxMessage) {
                // reading stays true during this handshake, so a cancellation or stop can still
                // cut it short.
                closeWithin(websocket::close_reason(websocket::close_code::too_big, readLimitText()),
                            [this](beast::error_code) { endLoop({errs::New(readLimitText()), 0}); });
                return;
            }
            if (!ws.is_message_done()) {
                readSome();
                return;
            }
            reading = false;
            // The view points into readBuffer, which the next read overwrites, so the callback
            // must copy what it keeps.
            switch (onMessage(std::string_view(readBuffer.data(), readSize))) {
                case shellReadAction::next: readNext(); break;
                // Nothing is pending now. A resumeReading made before the callback has returned
                // still works, because its handler runs after this one.
                case shellReadAction::pause: break;
                case shellReadAction::stop: endLoop({}); break;
            }
        });
    }
};

shellConn::shellConn(std::unique_ptr<impl> p) : impl_(std::move(p)) {}

shellConn::~shellConn() { impl_->stop(); }

shellDialResult shellConn::dial(const std::string& host, const std::string& port, const std::string& target,
                                const std::string& authorization) {
    shellDialResult result;
    auto p = std::make_unique<impl>();
    auto& ws = p->ws;
    beast::error_code ec;
    auto address = net::ip::make_address(host, ec);
    unsigned long portNumber = 0;
    try {
        // stoul throws on text without a leading number and on overflow; both become an ordinary
        // dial error.
        portNumber = std::stoul(port);
    } catch (const std::exception&) {
        ec = net::error::invalid_argument;
    }
    if (!ec) beast::get_lowest_layer(ws).connect(tcp::endpoint(address, static_cast<unsigned short>(portNumber)), ec);
    if (ec) {
        result.err = errs::Wrap("failed to WebSocket dial: dial tcp " + host + ":" + port + ": " +
                                    errs::text(fromCode(ec)), fromCode(ec));
        return result;
    }
    ws.set_option(websocket::stream_base::decorator(
        [authorization](websocket::request_type& req) { req.set(http::field::authorization, authorization); }));
    websocket::response_type res;
    // Zero marks that no answer was read. A fresh response reports 200, which the test below would
    // take for an answer.
    res.result(0u);
    ws.handshake(res, host + ":" + port, target, ec);
    ws.next_layer().stopWatching();
    // Comes before the test of ec so that the status and body survive; dialShell needs them to
    // tell a 401 or an API error from a lost connection.
    if (ws.next_layer().refused()) {
        result.answered = true;
        result.status = ws.next_layer().refusedStatus();
        result.body = ws.next_layer().refusedBody();
        result.err = errs::New("failed to WebSocket dial: expected handshake response status code 101 but got " +
                               std::to_string(result.status));
        return result;
    }
    if (ec) {
        if (res.result_int() != 0) {  // 101, failing the handshake checks
            result.answered = true;
            result.status = static_cast<int>(res.result_int());
        }
        result.err = errs::New("failed to WebSocket dial: " + errs::text(fromCode(ec)));
        return result;
    }
    ws.read_message_max(0);  // the limit is kept by read, which answers an oversized message itself
    ws.auto_fragment(false);
    ws.text(true);
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = websocket::stream_base::none();  // the closing handshake keeps its own (closeWithin)
    // A shell may stay quiet for any length of time, so silence must not end the connection.
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    // Started only after the handshake and the options, which use the stream on this thread.
    p->start();
    result.conn.reset(new shellConn(std::move(p)));
    return result;
}

void shellConn::readMessages(const std::shared_ptr<shellContext>& ctx,
                             std::function<shellReadAction(std::string_view)> onMessage,
                             std::function<void(shellReadResult)> onEnd) {
    impl* p = impl_.get();
    std::weak_ptr<impl> weak = impl_;
    // onEnd is copied, not moved, because it is still needed below when the post is refused.
    bool posted = p->post([p, weak, ctx, onMessage = std::move(onMessage), onEnd]() mutable {
        p->onMessage = std::move(onMessage);
        p->onEnd = std::move(onEnd);
        p->loopCtx = ctx;
        // The weak pointer lets the context outlive the connection: a cancellation after that
        // finds nothing to close.
        p->loopCancel = ctx->onCancel([weak] {
            if (auto q = weak.lock()) q->post([raw = q.get()] { raw->abortBusy(); });
        });
        p->readNext();
    });
    if (!posted) onEnd({errs::New("connection closed"), 0});
}

void shellConn::resumeReading() {
    impl* p = impl_.get();
    p->post([p] {
        if (p->onMessage) p->readNext();
    });
}

// Blocks until the write ends, which keeps message, done and ctx alive for the handlers that refer
// to them. The stream allows one write at a time; sessionShared::send holds a lock for that.
errs::error shellConn::write(std::string_view message, std::chrono::nanoseconds limit, shellContext& ctx) {
    std::promise<errs::error> done;
    auto finished = done.get_future();
    std::weak_ptr<impl> weak = impl_;
    // Registered before the post: a cancellation ahead of the handler is seen by its cancelled()
    // test, a later one aborts the write.
    auto id = ctx.onCancel([weak] {
        if (auto p = weak.lock()) p->post([raw = p.get()] { raw->abortBusy(); });
    });
    impl* p = impl_.get();
    bool posted = p->post([p, message, limit, &done, &ctx] {
        if (p->shut || p->broken || ctx.cancelled() || !p->ws.is_open()) {
            done.set_value(errs::New(ctx.cancelled() ? "context canceled" : "connection closed"));
            return;
        }
        p->writing = true;
        uint64_t generation = ++p->writeGeneration;
        p->writeTimer.expires_after(limit);
        p->writeTimer.async_wait([p, generation](beast::error_code ec) {
            // A timer that has already fired can no longer be cancelled. If write 1's handler runs
            // during write 2, the generations 1 and 2 differ and write 2 goes on.
            if (!ec && p->writing && p->writeGeneration == generation) p->abortBusy();
        });
        p->ws.async_write(net::buffer(message.data(), message.size()), [p, &done](beast::error_code ec, size_t) {
            p->writing = false;
            p->writeTimer.cancel();
            done.set_value(ec ? fromCode(ec) : nullptr);
        });
    });
    errs::error err = posted ? finished.get() : errs::New("connection closed");
    ctx.forget(id);
    return err;
}

// Blocks for the closing handshake, so it must not be called on the I/O thread.
void shellConn::close() {
    std::promise<void> done;
    auto finished = done.get_future();
    impl* p = impl_.get();
    bool posted = p->post([p, &done] {
        // A connection that is broken or already closing gets no second close frame.
        if (p->shut || p->broken || p->closeSent || !p->ws.is_open()) {
            done.set_value();
            return;
        }
        p->closeWithin(websocket::close_reason(websocket::close_code::normal),
                       [&done](beast::error_code) { done.set_value(); });
    });
    // After a refused post nobody would set the promise, so there is no wait.
    if (posted) finished.wait();
    p->stop();
}

}  // namespace ravlo
