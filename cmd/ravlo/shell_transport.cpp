#include "shell_transport.h"

#include <poll.h>

#include <cerrno>

namespace ravlo {

namespace http = boost::beast::http;

namespace {

// Feeds `pending` to the parser as far as it goes; false when the parser cannot go on (an error,
// or the message is complete).
bool feed(http::response_parser<http::string_body>& parser, std::string& pending) {
    while (!pending.empty() && !parser.is_done()) {
        boost::beast::error_code ec;
        size_t used = parser.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        if (ec == http::error::need_more) return true;
        if (ec) return false;
        if (parser.is_header_done() && used == 0) return true;
    }
    return !parser.is_done();
}

}  // namespace

void shellTransport::watch(const std::string& bytes) {
    pending_ += bytes;
    if (!answer_.is_header_done()) {
        bool more = feed(answer_, pending_);
        if (!answer_.is_header_done()) {
            // Unreadable as an answer: the websocket layer reports that itself.
            if (!more) stopWatching();
            return;
        }
    }
    stopWatching();
    if (answer_.get().result_int() == 101) {
        pending_.clear();
        return;  // the websocket layer checks the rest of the handshake
    }
    readRefusedBody();
    refused_ = true;
}

void shellTransport::readRefusedBody() {
    if (answer_.get().result_int() == 401) return;  // refused for the token: its body is not read
    const auto deadline = std::chrono::steady_clock::now() + refusedBodyTime;
    std::string chunk(4096, '\0');
    for (;;) {
        bool more = feed(answer_, pending_);
        if (!more || answer_.get().body().size() >= refusedBodyLimit) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{next_.socket().native_handle(), POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        boost::beast::error_code ec;
        size_t n = next_.socket().read_some(boost::asio::buffer(chunk), ec);
        if (ec == boost::asio::error::eof) {
            answer_.put_eof(ec);  // ends a body that runs to the end of the connection
            break;
        }
        if (ec) break;
        pending_.append(chunk.data(), n);
    }
    refusedBody_ = answer_.get().body().substr(0, refusedBodyLimit);
}

}  // namespace ravlo
