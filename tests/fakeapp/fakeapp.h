// A stand-in for the Ravlo desktop application, for tests of ravlo-cli: serves the local HTTP API
// on 127.0.0.1 at a free port, keeps cli.json in a temporary data directory, records every
// request, and answers as each test scripts it (status, body, delay, early close, an answer
// before the request's body, informational answers first). WebSocket
// upgrades go to a handler that the test supplies.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakeapp {

// One request as it arrived.
struct Request {
    std::string method;
    std::string target;  // raw request target, query included
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    std::string path() const;   // target before any "?"
    std::string query() const;  // target after the "?", or ""
    // Value of the first header of that name (letter case ignored), "" when absent.
    std::string header(std::string_view name) const;
    size_t headerCount(std::string_view name) const;
};

// How to answer one request.
struct Reply {
    enum class Close {
        none,          // answer normally
        beforeAnswer,  // close the connection without answering
        midBody,       // announce the whole body, send half of it, then close
        stallMidBody,  // announce the whole body, send half of it, then wait until the server stops
    };
    int status = 200;
    std::string body;
    std::string contentType = "application/json";  // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    std::chrono::milliseconds delay{0};  // wait this long before answering
    Close close = Close::none;
    // Answer as soon as the request's header has arrived, leave its body unread (the recorded
    // body is empty) and close the connection. Only for answers scripted as a Reply.
    bool beforeBody = false;
    // Informational answers (such as 100) sent, each with its status alone, before the answer.
    std::vector<int> informational;
    // When not empty: the whole answer as raw bytes, in these pieces, each sent on its own a short
    // pause after the one before (so that the client reads them apart); then the connection is
    // closed. Everything above but `delay` is ignored.
    std::vector<std::string> segments;

    static Reply json(int status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    // {"error":{"code":...,"message":...}}
    static Reply error(int status, const std::string& code, const std::string& message);
};

using Handler = std::function<Reply(const Request&)>;

// Gets a WebSocket upgrade request (recorded like every other) and the connection's socket, which
// the server keeps owning: accept it with boost::beast::websocket::stream<tcp::socket&>. The
// handler runs on the connection's own thread; the connection is closed when it returns.
using WebSocketHandler = std::function<void(const Request&,
                                            const boost::beast::http::request<boost::beast::http::string_body>&,
                                            boost::asio::ip::tcp::socket&)>;

class FakeApp {
public:
    // Starts serving and writes cli.json {"version":1,"port":<port>,"token":<token>,"pid":<pid>}.
    explicit FakeApp(std::string token = "test-token");
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    // Scripts the answer for a method and path (the target without its query). A path ending in
    // "*" matches every path with that prefix. The latest script for a route wins.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    void onWebSocket(WebSocketHandler handler);

    std::vector<Request> requests() const;
    size_t requestCount() const;

    uint16_t port() const;
    const std::string& token() const;
    const std::string& dataDir() const;
    std::string handshakePath() const;  // dataDir() + "/cli.json"
    std::string baseURL() const;        // "http://127.0.0.1:<port>"
    // Replaces the content of cli.json.
    void writeHandshake(const std::string& content) const;
    // "--handshake", handshakePath(), then `rest`.
    std::vector<std::string> args(std::vector<std::string> rest) const;

    // Stops serving (also done by the destructor); open connections are shut down.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A free TCP port on 127.0.0.1 on which nothing listens (for refused connections).
uint16_t unusedPort();

}  // namespace fakeapp
