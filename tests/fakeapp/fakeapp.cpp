/*
 * Runs a blocking HTTP server inside the test process, with one thread that accepts and one thread
 * for each connection. A connection reads a request's header, compares the bearer token, looks up
 * the scripted route, normally reads the body, records the request and answers from the script or
 * from built-in defaults. Scripts, recorded requests, the worker list and the stop flag are shared
 * between threads under one mutex, while the tests' handlers run without it. Stopping sets the
 * flag, shuts the sockets down, wakes delayed answers and then joins the threads.
 */
#include "fakeapp.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fakeapp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The casts matter because std::tolower is undefined for negative values, which a plain char above
// 127 can be.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string valueOf(const std::string& body, const std::string& key) {
    // Good enough for the fake's default answers: "key":"value" without escapes.
    auto at = body.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    // Skips the key and four more characters: the quote before it and the quote, colon and quote
    // after it. In {"hostId":"h1"} the match is at 1, so the value starts at 1 + 6 + 4 = 11.
    at += key.size() + 4;
    auto end = body.find('"', at);
    return end == std::string::npos ? "" : body.substr(at, end - at);
}

// What the application answers when a test has scripted nothing for a route.
Reply defaultReply(const Request& r) {
    const std::string path = r.path();
    if (r.method == "GET" && path == "/v1/status") {
        return Reply::json(200, "{\"version\":\"1.0.0\",\"pid\":" + std::to_string(getpid()) +
                                    ",\"hostCount\":0,\"sessionCount\":0}");
    }
    if (r.method == "GET" && (path == "/v1/hosts" || path == "/v1/sessions")) return Reply::json(200, "[]");
    if (r.method == "POST" && path == "/v1/sessions") {
        return Reply::json(200, "{\"id\":\"s1\",\"hostId\":" + jsonText(valueOf(r.body, "hostId")) +
                                    ",\"kind\":\"ssh\",\"state\":\"connected\"}");
    }
    if (r.method == "DELETE" && path.rfind("/v1/sessions/", 0) == 0) return Reply::json(204, "");
    if (r.method == "POST" && path == "/v1/exec") {
        return Reply::json(200, "{\"exitCode\":0,\"output\":\"\",\"truncated\":false}");
    }
    if (r.method == "GET" && path == "/v1/sftp/list") {
        return Reply::json(200, "{\"path\":\"/\",\"entries\":[],\"truncated\":false}");
    }
    if (r.method == "GET" && path == "/v1/sftp/read") {
        return Reply::json(200, "{\"path\":\"/\",\"content\":\"\",\"size\":0,\"truncated\":false}");
    }
    if (r.method == "PUT" && path == "/v1/sftp/write") return Reply::json(200, "{\"saved\":true,\"conflict\":false}");
    return Reply::error(404, "NOT_FOUND", "no such route");
}

// A send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// vanished peer into an error instead of a SIGPIPE that could end the test. Errors other than
// EINTR end the sending without a report.
void sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
    auto q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
}

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalFold(k, name)) return v;
    }
    return "";
}

size_t Request::headerCount(std::string_view name) const {
    size_t n = 0;
    for (const auto& h : headers) n += equalFold(h.first, name) ? 1 : 0;
    return n;
}

Reply Reply::error(int status, const std::string& code, const std::string& message) {
    return json(status, "{\"error\":{\"code\":" + jsonText(code) + ",\"message\":" + jsonText(message) + "}}");
}

struct FakeApp::Impl {
    std::string token;
    std::string dir;
    // Declared before the acceptor and the workers' sockets, which refer to it, so that it is
    // destroyed after them. Nothing runs it, since the socket calls here are blocking.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;

    mutable std::mutex mu;
    std::condition_variable wake;
    bool stopping = false;
    struct route {
        Handler handler;
        bool beforeBody = false;  // answered once the request's header has arrived
    };
    std::map<std::string, route> routes;  // "METHOD path"
    WebSocketHandler websocket;
    std::vector<Request> recorded;
    struct worker {
        std::shared_ptr<tcp::socket> socket;
        // Set by the thread as its last act, so that acceptLoop() joins only threads that have
        // finished with their connection.
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<worker> workers;
    std::thread acceptThread;

    route find(const Request& r) {
        std::lock_guard<std::mutex> lock(mu);
        const std::string key = r.method + " " + r.path();
        if (auto it = routes.find(key); it != routes.end()) return it->second;
        for (const auto& [pattern, scripted] : routes) {
            if (!pattern.empty() && pattern.back() == '*' && key.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0) {
                return scripted;
            }
        }
        return {};
    }

    // False when the server stops during the wait.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock<std::mutex> lock(mu);
        // stop() sets the flag under the same mutex before it notifies, so a wait that is just
        // beginning can't miss it.
        return !wake.wait_for(lock, delay, [this] { return stopping; });
    }

    void acceptLoop() {
        const int fd = acceptor.native_handle();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (stopping) return;
            }
            pollfd p{fd, POLLIN, 0};
            // Waits at most 50 ms at a time, because a blocking accept would not notice the stop
            // flag while no client connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code ec;
            acceptor.accept(*socket, ec);
            if (ec) continue;
            std::vector<std::thread> finished;
            // Held from the check of the flag until the worker is listed. Either stop() finds the
            // new connection and shuts it down, or this loop sees the flag and drops it.
            std::unique_lock<std::mutex> lock(mu);
            if (stopping) return;
            // Join the connections that have ended, so that long runs keep few threads.
            for (auto it = workers.begin(); it != workers.end();) {
                if (*it->done) {
                    finished.push_back(std::move(it->thread));
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({socket, done, std::thread([this, socket, done] {
                                   serve(*socket);
                                   *done = true;
                               })});
            lock.unlock();
            for (auto& t : finished) t.join();
        }
    }

    // Handles one connection's requests in turn. Header and body are read in two steps with the
    // same parser, because the route, known from the header, decides whether to wait for the body.
    void serve(tcp::socket& socket) {
        // Kept across requests, since a read may already take in the first bytes of the next one.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            beast::error_code ec;
            http::read_header(socket, buffer, parser, ec);
            if (ec) break;
            const auto& message = parser.get();
            Request r;
            r.method = std::string(message.method_string());
            r.target = std::string(message.target());
            for (const auto& field : message) {
                r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            const bool authorized = r.header("Authorization") == "Bearer " + token;
            // A request with a wrong token gets the empty route, so its script has no effect: the
            // body is read and the 401 follows.
            const route scripted = authorized ? find(r) : route{};
            const bool early = scripted.beforeBody && !beast::websocket::is_upgrade(message);
            if (!early) {
                http::read(socket, buffer, parser, ec);
                if (ec) break;
                r.body = message.body();
            }
            WebSocketHandler ws;
            {
                // Recorded before the answer goes out, so a test that has its answer also finds
                // the request in requests().
                std::lock_guard<std::mutex> lock(mu);
                recorded.push_back(r);
                ws = websocket;
            }
            if (beast::websocket::is_upgrade(message) && ws) {
                // This comes before the 401 branch, so the handler also gets upgrades with a wrong
                // token. Without a handler, an upgrade is answered like a plain request.
                ws(r, message, socket);
                break;
            }
            Reply reply;
            if (!authorized) {
                reply = Reply::error(401, "UNAUTHORIZED", "invalid token");
            } else if (scripted.handler) {
                // Runs without the mutex, so a handler may call on() or requests() itself.
                // Handlers of several connections can overlap, so state they share needs its own
                // lock.
                reply = scripted.handler(r);
            } else {
                reply = defaultReply(r);
            }
            if (reply.delay.count() > 0 && !pause(reply.delay)) break;
            if (reply.close == Reply::Close::beforeAnswer) break;
            if (!reply.segments.empty()) {
                sendSegments(socket.native_handle(), reply.segments);
                break;
            }
            // Closing with the body unread resets the connection under the client's sending.
            if (!answer(socket, reply, message.keep_alive() && !early)) {
                if (reply.close == Reply::Close::stallMidBody) pause(std::chrono::hours(1));
                break;
            }
        }
        // stop() uses the native handle under this mutex while the socket is open. Closing under
        // it as well keeps stop() from shutting down a descriptor number that has been reused.
        std::lock_guard<std::mutex> lock(mu);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void sendSegments(int fd, const std::vector<std::string>& segments) {
        // Without TCP_NODELAY the system could hold back a small piece and merge it with the next
        // one.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i > 0 && !pause(std::chrono::milliseconds(10))) return;
            sendAll(fd, segments[i]);
        }
    }

    // False when the connection is to be closed.
    static bool answer(tcp::socket& socket, const Reply& reply, bool keepAlive) {
        // Each is a bare status line and an empty header block, for 100 "HTTP/1.1 100 Continue"
        // and a blank line.
        for (int status : reply.informational) {
            sendAll(socket.native_handle(), "HTTP/1.1 " + std::to_string(status) + " " +
                                                std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                                                "\r\n\r\n");
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
        if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
        for (const auto& [k, v] : reply.headers) response.insert(k, v);
        response.keep_alive(keepAlive && reply.close == Reply::Close::none);
        if (reply.close == Reply::Close::midBody || reply.close == Reply::Close::stallMidBody) {
            // Announces the full length, then sends half of it, rounded down: for 11 bytes the
            // header says 11 and 5 follow. Only the header of the response is serialized, so its
            // own body stays empty.
            response.content_length(reply.body.size());
            http::response_serializer<http::string_body> head{response};
            beast::error_code ec;
            http::write_header(socket, head, ec);
            if (!ec) sendAll(socket.native_handle(), std::string_view(reply.body).substr(0, reply.body.size() / 2));
            return false;
        }
        response.body() = reply.body;
        // The explicit length, 0 for an empty body, shows the client where the answer ends on a
        // connection that stays open. Statuses below 200, 204 and 304 carry no body and get none.
        if (reply.status != 204 && reply.status != 304 && reply.status >= 200) {
            response.content_length(reply.body.size());
        }
        beast::error_code ec;
        http::write(socket, response, ec);
        return !ec && response.keep_alive();
    }
};

FakeApp::FakeApp(std::string token) : impl_(std::make_unique<Impl>()) {
    impl_->token = std::move(token);
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlo-fakeapp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    impl_->dir = pattern;
    // Port 0 lets the system choose a free port, which is read back after binding. The handshake
    // file is written once the socket listens, so a client that finds it can connect; connections
    // queue until the accept thread runs. That thread starts last because it uses the fields set
    // here.
    tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    writeHandshake("{\"version\":1,\"port\":" + std::to_string(impl_->port) + ",\"token\":" +
                   jsonText(impl_->token) + ",\"pid\":" + std::to_string(getpid()) + "}\n");
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

FakeApp::~FakeApp() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(impl_->dir, ignored);
}

void FakeApp::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Makes a repeated call harmless, such as the destructor's after a test has stopped the
        // server itself.
        if (impl_->stopping) return;
        impl_->stopping = true;
        // Shutting down ends a blocked read in serve(), while the worker still owns the socket and
        // closes it itself.
        for (const auto& w : impl_->workers) {
            if (w.socket->is_open()) ::shutdown(w.socket->native_handle(), SHUT_RDWR);
        }
    }
    impl_->wake.notify_all();
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    // The accept thread has ended, so no worker is added after the swap. The joins run without the
    // mutex, because serve() takes it for its final close and would deadlock.
    std::vector<Impl::worker> workers;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.thread.join();
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
}

void FakeApp::on(const std::string& method, const std::string& path, Reply reply) {
    // Stored beside the handler, because serve() must know it before the handler is called.
    const bool beforeBody = reply.beforeBody;
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes[method + " " + path] = {[reply](const Request&) { return reply; }, beforeBody};
}

void FakeApp::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes[method + " " + path] = {std::move(handler), false};
}

void FakeApp::onWebSocket(WebSocketHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->websocket = std::move(handler);
}

std::vector<Request> FakeApp::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->recorded;
}

size_t FakeApp::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->recorded.size();
}

// These take no lock: the constructor sets the values before the accept thread starts, and they
// don't change later.
uint16_t FakeApp::port() const { return impl_->port; }
const std::string& FakeApp::token() const { return impl_->token; }
const std::string& FakeApp::dataDir() const { return impl_->dir; }
std::string FakeApp::handshakePath() const { return impl_->dir + "/cli.json"; }
std::string FakeApp::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeApp::writeHandshake(const std::string& content) const {
    std::ofstream file(handshakePath(), std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.flush()) throw std::runtime_error("cannot write " + handshakePath());
}

std::vector<std::string> FakeApp::args(std::vector<std::string> rest) const {
    std::vector<std::string> all{"--handshake", handshakePath()};
    all.insert(all.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return all;
}

// The acceptor binds a port chosen by the system and releases it on return. Nothing reserves it
// afterwards, so use it soon.
uint16_t unusedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace fakeapp
