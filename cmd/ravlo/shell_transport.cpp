#include "shell_transport.h"

#include <poll.h>

#include <cerrno>

namespace ravlo {

namespace http = boost::beast::http;

size_t shellTransport::watch(const std::string& bytes) {
    feed_.append(bytes);
    const boost::beast::error_code ec = feed_.offer(answer_);
    if (!answer_.is_header_done()) {
        // Unreadable as an answer: the websocket layer reports that itself.
        if (ec != http::error::need_more) stopWatching();
        return bytes.size();
    }
    stopWatching();
    if (answer_.get().result_int() == 101) return bytes.size();  // the websocket layer checks the rest
    // Bytes left over by earlier reads belong to the header, which ends in these bytes.
    const size_t headerEnd = bytes.size() - feed_.pendingSize();
    readRefusedBody();
    refused_ = true;
    return headerEnd;
}

void shellTransport::readRefusedBody() {
    if (answer_.get().result_int() == 401) return;  // refused for the token: its body is not read
    refusedBody_.assign(refusedBodyLimit, '\0');
    auto& body = answer_.get().body();
    body.data = refusedBody_.data();
    body.size = refusedBody_.size();
    answer_.eager(true);  // from here on each offer goes as far as the bytes and the buffer allow
    const auto deadline = std::chrono::steady_clock::now() + refusedBodyTime;
    std::string chunk(4096, '\0');
    while (feed_.offer(answer_) == http::error::need_more && body.size > 0) {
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
        feed_.append(std::string_view(chunk.data(), n));
    }
    refusedBody_.resize(refusedBodyLimit - body.size);
}

void shellTransport::limitTeardown() {
    teardownTimer_.expires_after(teardownLimit);
    teardownTimer_.async_wait([this](boost::beast::error_code ec) {
        if (ec) return;
        boost::beast::error_code ignored;
        next_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
    });
}

}  // namespace ravlo
