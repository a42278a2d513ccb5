// What ravlo-cli shell adds to a remote shell, measured side by side with a direct WebSocket
// client in the same run, against one echoing / streaming fake application:
//  - keystroke round trip: one byte typed on the terminal, its echo back on the terminal;
//  - output throughput: a large stream of "output" messages written to standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakeapp.h"
#include "pty_cli.h"
#include "shell_frame.h"
#include "shell_peer.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int roundTrips = 3000;
constexpr size_t chunk = 16 * 1024;              // bytes of terminal output per message
constexpr size_t streamBytes = 64 * 1024 * 1024;  // per throughput run
constexpr int throughputRuns = 5;

enum class Mode { echo, stream };
std::atomic<Mode> mode{Mode::echo};

// The application: echoes each input as output, or sends the whole stream and then "exit".
void serve(clishell::ShellPeer& peer) {
    if (mode.load() == Mode::echo) {
        while (auto m = peer.nextMessage()) {
            auto frame = ravlo::decodeShellServerFrame(*m);  // the same keys serve here
            if (!frame || frame->Type != "input") break;
            if (frame->Data == ravlo::encodeBase64("q")) {
                peer.sendText("{\"type\":\"exit\"}");
                continue;
            }
            peer.sendText("{\"type\":\"output\",\"data\":\"" + frame->Data + "\"}");
        }
    } else {
        std::string bytes(chunk, 'x');
        for (size_t i = 0; i < chunk; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        std::string message = "{\"type\":\"output\",\"data\":\"" + ravlo::encodeBase64(bytes) + "\"}";
        for (size_t sent = 0; sent < streamBytes; sent += chunk) peer.sendText(message);
        peer.sendText("{\"type\":\"exit\"}");
        while (peer.nextMessage()) {
        }
    }
    if (!peer.closeFrames().empty()) peer.sendClose(1000);
    peer.shutdownSend();
    peer.drain();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A plain client of the shell WebSocket doing the same work as ravlo-cli: frames encoded and
// decoded with the same code, output bytes written to `outFd`.
class DirectClient {
public:
    DirectClient(const fakeapp::FakeApp& app) : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect({net::ip::make_address("127.0.0.1"), app.port()});
        std::string token = "Bearer " + app.token();
        ws_.set_option(websocket::stream_base::decorator(
            [token](websocket::request_type& req) { req.set(beast::http::field::authorization, token); }));
        ws_.handshake("127.0.0.1:" + std::to_string(app.port()), "/v1/sessions/s1/shell?cols=80&rows=24");
        ws_.text(true);
    }
    void send(const std::string& bytes) {
        std::string m = ravlo::encodeShellInputFrame({"input", ravlo::encodeBase64(bytes), 0, 0});
        ws_.write(net::buffer(m));
    }
    // Reads messages, writing output to `outFd`, until one is not "output"; the bytes written.
    size_t receive(int outFd, bool untilExit) {
        size_t total = 0;
        for (;;) {
            buffer_.clear();
            ws_.read(buffer_);
            auto frame = ravlo::decodeShellServerFrame(beast::buffers_to_string(buffer_.data()));
            if (!frame || frame->Type != "output") return total;
            auto bytes = ravlo::decodeBase64(frame->Data);
            if (!bytes) continue;
            for (size_t done = 0; done < bytes->size();) {
                ssize_t n = ::write(outFd, bytes->data() + done, bytes->size() - done);
                if (n <= 0) throw std::runtime_error("write failed");
                done += static_cast<size_t>(n);
            }
            total += bytes->size();
            if (!untilExit) return total;
        }
    }
    void close() {
        beast::error_code ignored;
        ws_.close(websocket::close_code::normal, ignored);
    }

private:
    net::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
};

// Reads exactly one byte from `fd`, waiting for it.
void readOne(int fd) {
    char c;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return;
        if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("terminal read failed");
    }
}

bool waitRaw(const clishell::PtyCli& cli) {
    auto end = clock_type::now() + 5s;
    while ((cli.settings().c_lflag & ICANON) != 0) {
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Keystroke round trips in milliseconds, straight over the WebSocket.
std::vector<double> directRoundTrips(const fakeapp::FakeApp& app) {
    DirectClient client(app);
    std::vector<double> times;
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < roundTrips; ++i) {
        auto t0 = clock_type::now();
        client.send("x");
        client.receive(devnull, false);
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    client.close();
    ::close(devnull);
    return times;
}

// The same through ravlo-cli shell: typed on its terminal, read back from it.
std::vector<double> cliRoundTrips(fakeapp::FakeApp& app) {
    clishell::PtyOptions options;
    options.collect = false;
    options.limit = std::chrono::minutes(5);
    clishell::PtyCli cli(app.args({"shell", "s1"}), options);
    if (!waitRaw(cli)) throw std::runtime_error("ravlo-cli did not start its session");
    int term = cli.terminal();
    std::vector<double> times;
    for (int i = 0; i < roundTrips; ++i) {
        auto t0 = clock_type::now();
        cli.type("x");
        readOne(term);
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    cli.type("q");  // the application ends the session
    if (cli.wait() != 0) throw std::runtime_error("ravlo-cli shell failed");
    return times;
}

// Drains `fd` until `bytes` have arrived; seconds from the first byte to the last.
double drainTimed(int fd, size_t bytes) {
    std::vector<char> buf(1 << 20);
    size_t got = 0;
    clock_type::time_point first{};
    while (got < bytes) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (got == 0) first = clock_type::now();
        got += static_cast<size_t>(n);
    }
    if (got < bytes) throw std::runtime_error("output stream cut short");
    return std::chrono::duration<double>(clock_type::now() - first).count();
}

double directThroughput(const fakeapp::FakeApp& app) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    double seconds = 0;
    std::thread reader([&] { seconds = drainTimed(pipeFds[0], streamBytes); });
    DirectClient client(app);
    client.receive(pipeFds[1], true);
    client.close();
    reader.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return streamBytes / seconds / (1024.0 * 1024.0);
}

double cliThroughput(fakeapp::FakeApp& app) {
    std::string fifo = app.dataDir() + "/stdout.fifo";
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    clishell::PtyOptions options;
    options.stdoutPath = fifo;
    options.limit = std::chrono::minutes(5);
    clishell::PtyCli cli(app.args({"shell", "s1"}), options);
    ::fcntl(readEnd, F_SETFL, 0);  // blocking from here on
    double seconds = drainTimed(readEnd, streamBytes);
    if (cli.wait() != 0) throw std::runtime_error("ravlo-cli shell failed");
    ::close(readEnd);
    return streamBytes / seconds / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    try {
        fakeapp::FakeApp app;
        app.onWebSocket([](const fakeapp::Request&, const beast::http::request<beast::http::string_body>& req,
                           net::ip::tcp::socket& socket) {
            clishell::ShellPeer peer(req, socket, std::chrono::minutes(5));
            serve(peer);
        });

        mode = Mode::echo;
        // Warm-up of both paths, then the measured runs side by side.
        directRoundTrips(app);
        double direct = median(directRoundTrips(app));
        double viaCli = median(cliRoundTrips(app));
        double added = viaCli - direct;
        std::printf("keystroke round trip (median of %d): direct %.3f ms, through ravlo-cli %.3f ms, "
                    "added %.3f ms (target < 0.200 ms): %s\n",
                    roundTrips, direct, viaCli, added, added < 0.2 ? "met" : "NOT MET");

        mode = Mode::stream;
        double bestDirect = 0, bestCli = 0;
        for (int i = 0; i < throughputRuns; ++i) {
            bestDirect = std::max(bestDirect, directThroughput(app));
            bestCli = std::max(bestCli, cliThroughput(app));
        }
        double ratio = bestCli / bestDirect;
        std::printf("output throughput (best of %d, %zu MiB in %zu KiB messages): direct %.0f MiB/s, "
                    "through ravlo-cli %.0f MiB/s, ratio %.0f%% (target >= 80%%): %s\n",
                    throughputRuns, streamBytes >> 20, chunk >> 10, bestDirect, bestCli, ratio * 100,
                    ratio >= 0.8 ? "met" : "NOT MET");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shell benchmark: %s\n", e.what());
        return 1;
    }
}
