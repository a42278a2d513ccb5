// The byte stream under the shell's WebSocket: a TCP stream that, while the upgrade is under way,
// also reads the application's answer as it passes, so that a refused upgrade is known from its
// header and its body is read only so far: the first refusedBodyLimit bytes, within
// refusedBodyTime. Beyond the upgrade it passes everything through unchanged.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "answer_feed.h"

namespace ravlo {

class shellTransport {
public:
    static constexpr size_t refusedBodyLimit = 1024;
    static constexpr std::chrono::seconds refusedBodyTime{3};

    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    // The end of a closing handshake waits for the application to end the connection.
    static constexpr std::chrono::seconds teardownLimit{5};

    template <class ExecutionContext>
    explicit shellTransport(ExecutionContext& context) : next_(context), teardownTimer_(context) {
        // The body goes into a buffer of refusedBodyLimit bytes (readRefusedBody), so a declared
        // length is never reserved and needs no limit of its own.
        answer_.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    next_layer_type& next_layer() noexcept { return next_; }
    const next_layer_type& next_layer() const noexcept { return next_; }

    // Until stopWatching, the bytes read are parsed as the answer to the upgrade.
    void stopWatching() { watching_ = false; }

    // Once teardownLimit has passed, shuts the reading side of the connection, which ends a
    // teardown that still waits as the application's own end would. Called as a teardown starts;
    // stopTeardownLimit lets go of the timer (as the I/O thread winds down).
    void limitTeardown();
    void stopTeardownLimit() { teardownTimer_.cancel(); }

    // Set once an answer that refuses the upgrade (any status but 101) has been read: its status
    // and the first bytes of its body (none for 401, whose body is not read).
    bool refused() const { return refused_; }
    int refusedStatus() const { return answer_.get().result_int(); }
    const std::string& refusedBody() const { return refusedBody_; }

    template <class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
        if (refused_) {  // the refusal has been read as far as it will be
            ec = boost::asio::error::eof;
            return 0;
        }
        size_t n = next_.read_some(buffers, ec);
        if (watching_ && n > 0) {
            std::string bytes(n, '\0');
            boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers, n);
            n = watch(bytes);
        }
        return n;
    }

    template <class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers) {
        boost::beast::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) BOOST_THROW_EXCEPTION(boost::system::system_error(ec));
        return n;
    }

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
        return next_.write_some(buffers, ec);
    }

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers) {
        return next_.write_some(buffers);
    }

    // The session's reads and writes run asynchronously, after the upgrade: passed through.
    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

private:
    // Parses bytes of the answer; once its header shows a refusal, reads the body on its own.
    // Returns how many of the bytes the websocket layer gets: of a refusal only its header, so
    // that its own parser never meets the body (nor sets aside room for a declared length).
    size_t watch(const std::string& bytes);
    void readRefusedBody();

    next_layer_type next_;
    boost::asio::steady_timer teardownTimer_;
    bool watching_ = true;
    bool refused_ = false;
    answerFeed feed_;
    answerFeed::parser answer_;
    std::string refusedBody_;
};

// The closing handshake's end of the connection, as for the TCP stream beneath.
inline void teardown(boost::beast::role_type role, shellTransport& stream, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer().socket(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, shellTransport& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    stream.limitTeardown();
    async_teardown(role, stream.next_layer().socket(), std::forward<TeardownHandler>(handler));
}

}  // namespace ravlo
