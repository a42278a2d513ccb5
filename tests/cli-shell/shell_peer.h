// The application's end of one shell WebSocket, for tests and benchmarks: accepts the upgrade
// with Boost.Beast and sends through it, but reads the client's frames itself, off the socket, so
// that every frame the client sends (close frames included, and any second one) is seen as sent.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clishell {

struct Frame {
    int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong, 0 continuation
    bool fin = true;
    std::string payload;  // unmasked
    // For a close frame: its status (0 when it has none) and reason.
    int closeCode() const;
    std::string closeReason() const;
};

class ShellPeer {
public:
    // Accepts the upgrade. Reads wait at most `readLimit` for the client.
    ShellPeer(const boost::beast::http::request<boost::beast::http::string_body>& upgrade,
              boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds readLimit = std::chrono::seconds(10));

    // The next whole data message (text or binary). Nothing when the client sent a close frame
    // (kept in closeFrames()), closed the connection, or the wait ran out.
    std::optional<std::string> nextMessage();
    // Reads frames until the client closes the connection; returns them.
    std::vector<Frame> drain();

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // {"type":"output","data":<base64 of bytes>}
    void sendOutput(const std::string& bytes);
    // A close frame with this status and reason, written as it is.
    void sendClose(int code, const std::string& reason = "");
    // Ends the TCP connection without a close frame.
    void drop();
    // Sends the end of the stream (as a server does after the closing handshake); reads go on.
    void shutdownSend();

    const std::vector<Frame>& closeFrames() const { return closes_; }

private:
    bool readFrame(Frame& frame);
    bool readExact(char* data, size_t size);

    boost::asio::ip::tcp::socket& socket_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws_;
    std::vector<Frame> closes_;
};

}  // namespace clishell
