/*
 * Serves one WebSocket connection by using the same socket in two ways: Beast accepts the upgrade
 * and writes the data messages, while incoming frames are parsed by hand from recv. Beast must
 * therefore not be asked to read, or it would take bytes that the parser needs. Close frames seen
 * on the way are kept for the caller to inspect.
 */
#include "shell_peer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/beast/websocket.hpp>

#include "shell_frame.h"

namespace clishell {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

int Frame::closeCode() const {
    if (opcode != 8 || payload.size() < 2) return 0;
    // The status is big-endian: bytes 0x03 0xE8 give 3 * 256 + 232 = 1000. The casts keep 0xE8
    // from turning negative where char is signed.
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

std::string Frame::closeReason() const { return opcode == 8 && payload.size() > 2 ? payload.substr(2) : ""; }

ShellPeer::ShellPeer(const beast::http::request<beast::http::string_body>& upgrade,
                     boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds readLimit)
    : socket_(socket), ws_(socket) {
    // A limit of 10500 ms becomes 10 s and 500000 µs. It applies to each recv, not to a whole
    // message, and a limit of 0 would mean waiting without end.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(readLimit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((readLimit.count() % 1000) * 1000);
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Keeps each message in one frame, whatever its size.
    ws_.auto_fragment(false);
    ws_.accept(upgrade);
}

// Returns false alike for end of stream, an expired wait and an error, so callers cannot tell them
// apart.
bool ShellPeer::readExact(char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(socket_.native_handle(), data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ShellPeer::readFrame(Frame& frame) {
    unsigned char head[2];
    if (!readExact(reinterpret_cast<char*>(head), 2)) return false;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    bool masked = (head[1] & 0x80) != 0;
    uint64_t length = head[1] & 0x7f;
    // Lengths up to 125 stand in the header itself; 126 announces 2 more bytes and 127 announces
    // 8, highest first. Bytes 0x80 0x00 after 126 give 32768.
    if (length >= 126) {
        unsigned char ext[8];
        size_t n = length == 126 ? 2 : 8;
        if (!readExact(reinterpret_cast<char*>(ext), n)) return false;
        length = 0;
        for (size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
    }
    // An unmasked frame keeps the zero mask, and the XOR below then changes nothing.
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked && !readExact(reinterpret_cast<char*>(mask), 4)) return false;
    frame.payload.assign(length, '\0');
    if (length > 0 && !readExact(frame.payload.data(), length)) return false;
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    return true;
}

// Joins fragments until one has fin set. Control frames may come between them and are left out; a
// message cut short by a close frame is discarded.
std::optional<std::string> ShellPeer::nextMessage() {
    std::string message;
    Frame frame;
    while (readFrame(frame)) {
        if (frame.opcode == 8) {
            closes_.push_back(frame);
            return std::nullopt;
        }
        if (frame.opcode >= 8) continue;  // ping, pong
        message += frame.payload;
        if (frame.fin) return message;
    }
    return std::nullopt;
}

// Unlike nextMessage(), goes on past a close frame, so a second one is recorded too. An expired
// read limit also ends it.
std::vector<Frame> ShellPeer::drain() {
    std::vector<Frame> frames;
    Frame frame;
    while (readFrame(frame)) {
        if (frame.opcode == 8) closes_.push_back(frame);
        frames.push_back(frame);
    }
    return frames;
}

void ShellPeer::sendText(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
}

void ShellPeer::sendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
}

void ShellPeer::sendOutput(const std::string& bytes) {
    // Base64 text holds no character that JSON would need escaped, so plain joining is enough.
    sendText("{\"type\":\"output\",\"data\":\"" + ravlo::encodeBase64(bytes) + "\"}");
}

// Builds the frame by hand, since Beast's own close would read the client's answer itself. 0x88 is
// the final-fragment bit with opcode 8; the one-byte length leaves room for a reason of at most
// 123 bytes.
void ShellPeer::sendClose(int code, const std::string& reason) {
    std::string frame;
    frame.push_back(static_cast<char>(0x88));
    frame.push_back(static_cast<char>(2 + reason.size()));
    frame.push_back(static_cast<char>(code >> 8));
    frame.push_back(static_cast<char>(code & 0xff));
    frame += reason;
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(frame), ignored);
}

void ShellPeer::shutdownSend() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

void ShellPeer::drop() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace clishell
