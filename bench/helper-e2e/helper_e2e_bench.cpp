// The helper beside FreeRDP's own X11 client (xfreerdp3), both against FreeRDP's shadow server on
// a private Xvfb whose screen keeps changing: CPU seconds per second of each, run alternately in
// one run on the same cores, the ratio, the helper's frames/s and MB/s, start to first frame and
// peak RSS; then the colour-change latency of both on a still screen. The bytes each client
// receives from the server are counted too (the server does not send every client the same
// amount), with CPU seconds per received MB. --compare-helper=PATH runs a second helper build
// in xfreerdp3's place in the CPU comparison, to weigh a change to the helper the same way.
#include "shadow_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Defaults for a run, overridden by the --name=value arguments in main. The core lists use the
// syntax that parse_cpus reads; latency_samples has no argument of its own.
struct options {
    std::string helper;
    std::string compare_helper;  // a second helper build run in xfreerdp3's place, when given
    std::vector<std::pair<int, int>> sizes{{800, 600}, {1920, 1080}, {3840, 2160}};
    double seconds = 30;
    int repetitions = 3;
    std::pair<int, int> latency_size{1920, 1080};
    double latency_seconds = 60;
    int latency_samples = 20;
    // The three default core sets do not overlap, so the load of the server and the displays, or
    // of this program's reader thread, does not take time from the client being measured.
    std::string client_cpus = "2,3", server_cpus = "4-7", bench_cpus = "1";
};

// Reads a comma-separated list of core numbers and inclusive ranges: "2,3" sets cores 2 and 3,
// "4-7" sets 4, 5, 6 and 7. An empty list gives an empty set; text that is not a number makes
// std::stoi throw.
cpu_set_t parse_cpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const auto dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c) CPU_SET(c, &set);
    }
    return set;
}

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// A started process. The two descriptors stay -1 unless spawn was asked for pipes; then the holder
// of this struct must close them, as helper_run::end does.
struct child {
    pid_t pid = -1;
    int stdin_fd = -1, stdout_fd = -1;
};

// Starts a program on the given cores with extra environment entries; its standard error (and
// standard output unless `pipes`) goes to `log`.
child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cpus,
            const std::string& log, bool pipes = false, int pass_fd = -1) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // When a pipe cannot be made, the returned child has pid -1, which stop() ignores.
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The affinity is set before exec, so the started program and the threads it creates begin
        // on these cores.
        const cpu_set_t set = parse_cpus(cpus);
        sched_setaffinity(0, sizeof set, &set);
        setpgid(0, 0);
        const int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (pipes) {
            // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive exec while
            // the original pipe ends close by themselves.
            dup2(in[0], 0);
            dup2(out[1], 1);
        } else if (logfd >= 0) {
            dup2(logfd, 1);
        }
        if (logfd >= 0) dup2(logfd, 2);
        // The program finds the passed descriptor as number 3; xvfb relies on this with
        // "-displayfd 3".
        if (pass_fd >= 0) dup2(pass_fd, 3);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        // main ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default is
        // put back for the started program.
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise print pending output twice.
        _exit(127);
    }
    child c{pid};
    if (pipes) {
        // The parent gives up the child's ends. If it kept the write end of the output pipe, a
        // reader would never see end of file after the child exits.
        close(in[0]);
        close(out[1]);
        c.stdin_fd = in[1];
        c.stdout_fd = out[0];
        // A pipe buffer of 1 MiB lets the child write large records with fewer stops to wait for
        // the reader. The result is not checked, since a smaller buffer still works.
        fcntl(c.stdout_fd, F_SETPIPE_SZ, 1 << 20);
    }
    return c;
}

// Polls every 10 ms and reaps the process once it has exited. After true the pid is free for reuse
// and must not be signalled again; false means the limit ran out.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Asks with SIGTERM, allows three seconds, then uses SIGKILL and reaps. Setting the caller's pid
// to -1 makes a second call harmless.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_gone(pid, 3s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// CPU seconds (user + system, all threads) a process has used so far.
double cpu_seconds(pid_t pid) {
    // For a process that is gone the file does not open, the text is empty and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one.
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::stringstream fields(text.substr(close_paren + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    if (f.size() < 13) return 0;
    // The split starts at field 3 of the stat line, so f[11] and f[12] are fields 14 and 15, user
    // and system time in clock ticks. At 100 ticks per second, 150 and 50 ticks give 2.0 seconds.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Bytes a process has received so far on its TCP connection to the server's port (the
// kernel's count of the connection, TLS included), or 0 when it has none.
double bytes_received(pid_t pid, int server_port) {
    // A pidfd is needed for pidfd_getfd below, which duplicates a descriptor out of another
    // process. Both go through syscall() directly.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return 0;
    double total = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (const dirent* e = readdir(dir)) {
            char target[64] = {};
            // readlink does not terminate its result; the zeroed array and the size less one do.
            // Entries that are not sockets, and "." and "..", are skipped here.
            if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0 ||
                std::strncmp(target, "socket:", 7) != 0)
                continue;
            // The duplicate refers to the client's own socket, so TCP_INFO reports that
            // connection's counters without the client taking part.
            const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::atoi(e->d_name), 0));
            if (fd < 0) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            tcp_info info{};
            socklen_t info_len = sizeof info;
            // Only IPv4 connections whose remote port is the server's are counted, which leaves
            // out the client's other sockets, such as a local one to an X display.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == server_port && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0)
                total += static_cast<double>(info.tcpi_bytes_received);
            // Closes only the duplicate, not the client's descriptor. Left open, it would keep the
            // connection alive after the client had exited.
            close(fd);
        }
        closedir(dir);
    }
    close(pidfd);
    return total;
}

// VmHWM is the highest resident size since the process started, in kB: 204800 gives 200. It must
// be read while the process still runs; without the line the result is 0.
double peak_rss_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A private X server that picks its own free display number and reports it through a pipe. An
// empty `display` means that it did not start.
struct xvfb {
    pid_t pid = -1;
    std::string display;
    xvfb(int w, int h, const std::string& cpus, const std::string& dir, const char* name) {
        int report[2];
        // Made without close-on-exec on purpose of the hand-over: if report[1] already were
        // descriptor 3, dup2 onto itself would do nothing and would leave such a flag set, closing
        // it at exec.
        if (pipe(report) != 0) return;
        pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
                     "-nolisten", "tcp", "-noreset"},
                    {}, cpus, dir + "/" + name + ".log", false, report[1])
                  .pid;
        // Closed before reading, so that an Xvfb that dies early ends the loop below with end of
        // file instead of blocking it for good.
        close(report[1]);
        std::string number;
        char c;
        while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
        close(report[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~xvfb() { stop(pid); }
};

// Keeps the server's screen changing: a gradient band sweeps down the screen and a few
// rectangles change colour, about 30 times a second. Runs in a child process.
pid_t start_changer(const std::string& display, const std::string& cpus) {
    // The parent returns at once with the pid. The child never returns from this function: it
    // draws until it is killed through stop(), or exits if the display cannot be opened.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const cpu_set_t set = parse_cpus(cpus);
    sched_setaffinity(0, sizeof set, &set);
    Display* d = XOpenDisplay(display.c_str());
    if (!d) _exit(1);
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    // An eighth of the screen height but at least 32 rows: 135 rows at a height of 1080.
    const int band = std::max(32, h / 8);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                                 static_cast<char*>(malloc(static_cast<size_t>(w) * band * 4)), w, band, 32, 0);
    for (unsigned tick = 0;; ++tick) {
        // The tick enters the red and green values, so the band differs in content as well as in
        // position from one tick to the next.
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < w; ++x)
                XPutPixel(image, x, y, ((x + tick * 3) & 0xFF) << 16 | ((y * 2 + tick) & 0xFF) << 8 | ((x ^ y) & 0xFF));
        // The band moves down 8 rows per tick and wraps before it would pass the bottom edge. At a
        // height of 1080 the top row is taken modulo 945, so a sweep takes about 119 ticks.
        XPutImage(d, root, gc, image, 0, 0, 0, static_cast<int>((tick * 8) % static_cast<unsigned>(h - band)), w, band);
        // Six rectangles side by side in the bottom fifth. At 1920x1080 they start at x = 0, 320,
        // 640 and so on, each 274 wide and 180 high, from row 864.
        for (int r = 0; r < 6; ++r) {
            XSetForeground(d, gc, (tick * 0x3F1D7u + r * 0x1234567u) & 0xFFFFFF);
            XFillRectangle(d, root, gc, (r * w) / 6, h - h / 5, w / 7, h / 6);
        }
        // Waits until the X server has processed the drawing, so requests cannot pile up faster
        // than they are carried out.
        XSync(d, False);
        std::this_thread::sleep_for(33ms);
    }
}

// Clearing the root window paints it with the new background. XSync returns only after the server
// has done so, which lets latencies() start its clock once the colour is on the server's screen.
void set_root_colour(Display* d, unsigned long rgb) {
    const Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, rgb);
    XClearWindow(d, root);
    XSync(d, False);
}

// One client run: its process, when it started, and what the watched pixel shows.
struct client_run {
    virtual ~client_run() = default;
    pid_t pid = -1;
    // Set while the base is constructed, before a derived constructor spawns its process, so
    // first-frame times include process start.
    clock_type::time_point started = clock_type::now();
    virtual std::optional<double> first_frame_seconds() { return std::nullopt; }
    // Red, green and blue of the desktop's centre pixel as the client shows it, or none yet.
    virtual std::optional<uint32_t> centre_rgb() = 0;
    // Ends the process and releases what depends on it. It must be called before the object is
    // destroyed: helper_run joins its reader thread only there, and destroying a joinable
    // std::thread terminates the program.
    virtual void end() = 0;
};

// The helper, its frame records read and parsed as its parent would.
struct helper_run : client_run {
    child c;
    std::thread reader;
    // The reader thread writes these counters and the two values below while the main thread
    // samples them, hence the atomics.
    std::atomic<uint64_t> frames{0}, bytes{0};
    std::atomic<int64_t> first_frame_ns{-1};
    // Holds 0xRRGGBB, or -1 before the centre has been covered. The 64-bit signed type keeps -1
    // apart from every colour, black included.
    std::atomic<int64_t> centre{-1};

    helper_run(const options& o, int port, int w, int h, const std::string& dir) {
        c = spawn({o.helper}, {"RAVLO_RDP_CERT_INSECURE=1"}, o.client_cpus, dir + "/helper.log", true);
        pid = c.pid;
        // The connection options go to the helper's standard input one per line, and an empty line
        // ends them.
        const std::string head = "/v:127.0.0.1:" + std::to_string(port) + "\n/u:x\n/p:\n/bpp:32\n/size:" +
                                 std::to_string(w) + "x" + std::to_string(h) + "\n\n";
        (void)!write(c.stdin_fd, head.data(), head.size());
        // Started last, after the pipe descriptor that the thread reads from has been stored.
        reader = std::thread([this] { read_frames(); });
    }
    // A read from a pipe may return less than was asked for, so this loops until n bytes are in.
    // False means end of file or an error; n = 0 succeeds at once.
    static bool read_full(int fd, uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t got = read(fd, p, n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // The top byte is widened to unsigned before the shift, because 0x80 or more shifted left by
    // 24 does not fit a signed int.
    static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
    void read_frames() {
        // Each record is a 44-byte header followed by its payload. From the header the desktop
        // size, the rectangle, the bytes per row and the payload size are used, all little-endian
        // 32-bit values.
        uint8_t h[44];
        std::vector<uint8_t> payload;
        while (read_full(c.stdout_fd, h, sizeof h)) {
            const uint32_t dw = le32(h + 8), dh = le32(h + 12), x = le32(h + 16), y = le32(h + 20), w = le32(h + 24),
                           rows = le32(h + 28), row_bytes = le32(h + 32), size = le32(h + 40);
            payload.resize(size);
            if (!read_full(c.stdout_fd, payload.data(), size)) break;
            // Only this thread writes the value, so testing and then setting it cannot race with
            // another writer.
            if (first_frame_ns < 0)
                first_frame_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - started).count();
            const uint32_t cx = dw / 2, cy = dh / 2;
            // The watched pixel changes only when the record's rectangle covers it; right and
            // bottom edges are exclusive. On a 1920x1080 desktop the centre is (960, 540): a
            // rectangle with x = 0 and w = 960 misses it, one with w = 961 reaches it.
            if (cx >= x && cx < x + w && cy >= y && cy < y + rows) {
                // Rows are row_bytes apart, which may differ from w * 4. For a rectangle at (900,
                // 500) the centre lies at 40 * row_bytes + 60 * 4. The first three bytes are
                // packed as 0xRRGGBB, the form that latencies() compares.
                const uint8_t* p = &payload[(cy - y) * row_bytes + (cx - x) * 4];
                centre = static_cast<int64_t>(p[0]) << 16 | p[1] << 8 | p[2];
            }
            frames++;
            bytes += 44 + size;
        }
    }
    std::optional<double> first_frame_seconds() override {
        // Loaded once, so the test and the result use the same value even if the reader thread
        // writes in between.
        const int64_t ns = first_frame_ns;
        return ns < 0 ? std::nullopt : std::optional<double>(ns / 1e9);
    }
    std::optional<uint32_t> centre_rgb() override {
        const int64_t v = centre;
        return v < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(v));
    }
    void end() override {
        // The record is 24 bytes: 5 in the first, zero in the rest. The reader thread goes on
        // draining the output meanwhile, so a helper in the middle of a write is not stuck on a
        // full pipe.
        uint8_t close_record[24] = {5};
        (void)!write(c.stdin_fd, close_record, sizeof close_record);
        if (!wait_gone(pid, 5s)) stop(pid);
        close(c.stdin_fd);
        // With the process gone, its end of the pipe is closed and read_frames stops at end of
        // file. The output descriptor is closed only after the join, so the thread never reads
        // from a closed or reused number.
        reader.join();
        close(c.stdout_fd);
    }
};

// xfreerdp3 drawing into its window on a second Xvfb; the bench reads the window's centre pixel.
struct xfreerdp_run : client_run {
    Display* view = nullptr;
    // Zero until find_window succeeds, then kept for the rest of the run.
    Window window = 0;
    int width, height;

    xfreerdp_run(const options& o, int port, int w, int h, const std::string& display, const std::string& dir)
        : width(w), height(h) {
        pid = spawn({"xfreerdp3", "/v:127.0.0.1:" + std::to_string(port), "/u:x", "/p:", "/bpp:32",
                     "/size:" + std::to_string(w) + "x" + std::to_string(h), "/cert:ignore"},
                    {"DISPLAY=" + display, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir}, o.client_cpus, dir + "/xfreerdp.log")
                  .pid;
        view = XOpenDisplay(display.c_str());
    }
    ~xfreerdp_run() override {
        if (view) XCloseDisplay(view);
    }
    // Takes the first visible top-level window at least half as wide as the requested desktop,
    // passing over small or hidden ones. For a 1920 wide desktop that means 960 or more.
    bool find_window() {
        Window root_return, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(view, DefaultRootWindow(view), &root_return, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !window; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(view, children[i], &a) && a.map_state == IsViewable && a.width >= width / 2)
                window = children[i];
        }
        if (children) XFree(children);
        return window != 0;
    }
    std::optional<uint32_t> centre_rgb() override {
        // Until the window has been found, each call searches again, so a caller can simply poll.
        if (!view || (!window && !find_window())) return std::nullopt;
        XWindowAttributes a;
        if (!XGetWindowAttributes(view, window, &a)) return std::nullopt;
        XImage* img = XGetImage(view, window, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (!img) return std::nullopt;
        // The low 24 bits on the 24-bit display are 0xRRGGBB, the same form as helper_run gives.
        const uint32_t v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return v;
    }
    void end() override { stop(pid); }
};

// The results of one measured run. frames_per_s and mb_per_s stay 0 for xfreerdp3, because
// measure() can count records only for a helper_run.
struct sample {
    double cpu_per_s, frames_per_s, mb_per_s, first_frame, rss_mb;
    double received_mb_per_s;  // received from the server
    double cpu_per_received_mb() const { return received_mb_per_s > 0 ? cpu_per_s / received_mb_per_s : NAN; }
};

// Works on a copy, so the caller's order survives. With an even count it averages the middle two:
// 1, 2, 4, 10 gives 3. No values give NAN.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Nearest-rank percentile without interpolation: with 20 values and p = 0.9 the rank is 18, so the
// result is v[17], the 18th smallest.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1)];
}

// One shadow server with two displays: it shares `screen`, while xfreerdp3 opens its window on
// `client_screen`. The client's window therefore never becomes part of the picture being sent.
struct server_side {
    std::string dir;
    xvfb screen, client_screen;
    pid_t shadow = -1, changer = -1;
    int port = free_tcp_port();
    bool ready = false;

    server_side(const options& o, int w, int h, const std::string& base)
        : dir(base), screen(w, h, o.server_cpus, base, "xvfb-server"), client_screen(w, h, o.server_cpus, base, "xvfb-client") {
        // Leaves `ready` false, which both comparisons test before they start a client.
        if (screen.display.empty() || client_screen.display.empty()) return;
        shadow = spawn({"freerdp-shadow-cli3", "/bind-address:127.0.0.1", "/port:" + std::to_string(port), "-auth",
                        "/sec:tls"},
                       {"DISPLAY=" + screen.display, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir}, o.server_cpus,
                       dir + "/shadow.log")
                     .pid;
        ready = wait_tcp(port, 15000);
    }
    void start_changing(const options& o) { changer = start_changer(screen.display, o.server_cpus); }
    void stop_changing() { stop(changer); }
    // The body runs before the members are destroyed, so the changer and the shadow server stop
    // while the displays they use are still up.
    ~server_side() {
        stop_changing();
        stop(shadow);
    }
};

// Waits until the client shows anything, lets it settle, then measures for the run's length.
std::optional<sample> measure(client_run& run, double seconds, int server_port) {
    const auto start = clock_type::now();
    while (!run.centre_rgb()) {
        if (seconds_since(start) > 20) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    const double first = seconds_since(run.started);
    // Keeps the cost of connecting and of the first full picture out of the measured interval.
    std::this_thread::sleep_for(2s);
    auto* helper = dynamic_cast<helper_run*>(&run);
    // These counters run from process start, so each is read before and after the interval and the
    // difference is used.
    const double cpu0 = cpu_seconds(run.pid), received0 = bytes_received(run.pid, server_port);
    const uint64_t frames0 = helper ? helper->frames.load() : 0, bytes0 = helper ? helper->bytes.load() : 0;
    const auto t0 = clock_type::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The sleep can overrun, so rates are divided by the time that really passed. CPU time going
    // from 12 to 18 seconds over 30 seconds gives 0.2.
    const double elapsed = seconds_since(t0);
    sample s{};
    s.cpu_per_s = (cpu_seconds(run.pid) - cpu0) / elapsed;
    s.received_mb_per_s = (bytes_received(run.pid, server_port) - received0) / elapsed / 1e6;
    // For the helper, the time noted by its reader thread is preferred; the other value also
    // contains the polling delay of the loop above.
    s.first_frame = helper && helper->first_frame_seconds() ? *helper->first_frame_seconds() : first;
    s.rss_mb = peak_rss_mb(run.pid);
    if (helper) {
        s.frames_per_s = static_cast<double>(helper->frames - frames0) / elapsed;
        s.mb_per_s = static_cast<double>(helper->bytes - bytes0) / elapsed / 1e6;
    }
    return s;
}

void cpu_comparison(const options& o, int w, int h, const std::string& dir) {
    server_side server(o, w, h, dir);
    if (!server.ready) {
        std::printf("%dx%d: server did not start\n", w, h);
        return;
    }
    server.start_changing(o);
    std::vector<sample> helper_samples, peer_samples;
    std::vector<double> ratios, per_mb_ratios;
    // The peer is xfreerdp3, or a second helper build when one is to be compared.
    const bool peer_is_helper = !o.compare_helper.empty();
    const char* peer = peer_is_helper ? "other helper" : "xfreerdp3";
    // A copy that differs only in the helper path, so both builds run with the same cores and
    // settings.
    options peer_options = o;
    peer_options.helper = o.compare_helper;
    for (int rep = 0; rep < o.repetitions; ++rep) {
        // Index 0 is the helper and index 1 the peer, whichever of them ran first.
        std::optional<sample> got[2];
        for (int turn = 0; turn < 2; ++turn) {
            // In repetition 0 the first turn is the helper's, in repetition 1 the peer's. Swapping
            // the order keeps a slow drift of the machine from favouring one side.
            const bool helper_turn = (turn == 0) == (rep % 2 == 0);  // helper first, then peer first, ...
            std::unique_ptr<client_run> run;
            if (helper_turn)
                run = std::make_unique<helper_run>(o, server.port, w, h, dir);
            else if (peer_is_helper)
                run = std::make_unique<helper_run>(peer_options, server.port, w, h, dir);
            else
                run = std::make_unique<xfreerdp_run>(o, server.port, w, h, server.client_screen.display, dir);
            got[helper_turn ? 0 : 1] = measure(*run, o.seconds, server.port);
            run->end();
        }
        // If either run gave no sample the whole pair is dropped, so both sample lists and the
        // ratios keep describing the same repetitions.
        if (!got[0] || !got[1]) {
            std::printf("%dx%d rep %d: %s showed no frame\n", w, h, rep + 1, got[0] ? peer : "helper");
            continue;
        }
        helper_samples.push_back(*got[0]);
        peer_samples.push_back(*got[1]);
        ratios.push_back(got[0]->cpu_per_s / got[1]->cpu_per_s);
        per_mb_ratios.push_back(got[0]->cpu_per_received_mb() / got[1]->cpu_per_received_mb());
        std::printf("%dx%d rep %d: helper %.3f CPU s/s, %s %.3f CPU s/s, ratio %.2f; received helper %.2f MB/s, "
                    "%s %.2f MB/s; CPU per received MB ratio %.2f; helper %.0f frames/s %.1f MB/s\n",
                    w, h, rep + 1, got[0]->cpu_per_s, peer, got[1]->cpu_per_s, ratios.back(), got[0]->received_mb_per_s,
                    peer, got[1]->received_mb_per_s, per_mb_ratios.back(), got[0]->frames_per_s, got[0]->mb_per_s);
        std::fflush(stdout);
    }
    // Median of one data member over the samples; median_of does the same for a value that is
    // computed by a member function.
    auto field = [](const std::vector<sample>& v, double sample::*m) {
        std::vector<double> out;
        for (const auto& s : v) out.push_back(s.*m);
        return median(out);
    };
    auto median_of = [](const std::vector<sample>& v, double (sample::*m)() const) {
        std::vector<double> out;
        for (const auto& s : v) out.push_back((s.*m)());
        return median(out);
    };
    // The ratio is the median of the per-pair ratios, not the quotient of the two medians printed
    // after it, so the two can differ slightly. With no complete pair the medians are NAN.
    std::printf("ratio %dx%d: helper/%s CPU = %.2f (median of %zu pairs; target <= 1.0, aim 0.8) | helper %.3f, "
                "%s %.3f CPU s/s | helper %.0f frames/s, %.1f MB/s | first frame: helper %.2f s, %s %.2f s | "
                "peak RSS: helper %.0f MB, %s %.0f MB\n",
                w, h, peer, median(ratios), ratios.size(), field(helper_samples, &sample::cpu_per_s), peer,
                field(peer_samples, &sample::cpu_per_s), field(helper_samples, &sample::frames_per_s),
                field(helper_samples, &sample::mb_per_s), field(helper_samples, &sample::first_frame), peer,
                field(peer_samples, &sample::first_frame), field(helper_samples, &sample::rss_mb), peer,
                field(peer_samples, &sample::rss_mb));
    std::printf("received %dx%d: helper %.2f MB/s, %s %.2f MB/s | CPU s per received MB: helper %.4f, %s %.4f, "
                "ratio %.2f (median of pairs)\n",
                w, h, field(helper_samples, &sample::received_mb_per_s), peer,
                field(peer_samples, &sample::received_mb_per_s), median_of(helper_samples, &sample::cpu_per_received_mb),
                peer, median_of(peer_samples, &sample::cpu_per_received_mb), median(per_mb_ratios));
    std::fflush(stdout);
}

// Colour changes on a still screen, spread over the session; seconds from the change until the
// client shows the new colour at the desktop's centre.
std::vector<double> latencies(client_run& run, Display* server_view, const options& o) {
    std::vector<double> out;
    const auto start = clock_type::now();
    while (!run.centre_rgb() && seconds_since(start) < 20) std::this_thread::sleep_for(5ms);
    // With the defaults, 60 seconds over 20 samples is one change every 3 seconds.
    const double spacing = o.latency_seconds / o.latency_samples;
    // Neighbouring colours differ, also at the wrap from the sixth to the first, so a pixel still
    // showing the old colour cannot count as the new one.
    static const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (int i = 0; i < o.latency_samples; ++i) {
        const auto slot = clock_type::now();
        const uint32_t colour = colours[i % 6];
        set_root_colour(server_view, colour);
        const auto changed = clock_type::now();
        // Stays NAN when the colour does not appear within 10 seconds; latency_comparison counts
        // such samples as not seen.
        double latency = NAN;
        while (seconds_since(changed) < 10) {
            const auto seen = run.centre_rgb();
            if (seen && *seen == colour) {
                latency = seconds_since(changed);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        out.push_back(latency);
        // The time spent waiting for the colour is taken off the slot: after 0.2 seconds of a 3
        // second slot it sleeps 2.8. A sample that overruns is followed at once by the next.
        const double rest = spacing - seconds_since(slot);
        if (rest > 0) std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    }
    return out;
}

void latency_comparison(const options& o, const std::string& dir) {
    const auto [w, h] = o.latency_size;
    server_side server(o, w, h, dir);
    Display* view = server.ready ? XOpenDisplay(server.screen.display.c_str()) : nullptr;
    if (!view) {
        std::printf("latency %dx%d: server did not start\n", w, h);
        return;
    }
    // A known starting colour that is not among the tested ones. start_changing is not called
    // here, so only latencies() alters the screen.
    set_root_colour(view, 0x202020);
    std::map<std::string, std::vector<double>> results;
    for (const char* name : {"helper", "xfreerdp3"}) {
        std::unique_ptr<client_run> run;
        if (std::string(name) == "helper")
            run = std::make_unique<helper_run>(o, server.port, w, h, dir);
        else
            run = std::make_unique<xfreerdp_run>(o, server.port, w, h, server.client_screen.display, dir);
        results[name] = latencies(*run, view, o);
        run->end();
    }
    XCloseDisplay(view);
    // Takes up to `count` samples from `from`, clamped to the list, and returns milliseconds. A
    // negative p selects the median.
    auto ms = [](std::vector<double> v, size_t from, size_t count, double p) {
        std::vector<double> part(v.begin() + static_cast<long>(std::min(from, v.size())),
                                 v.begin() + static_cast<long>(std::min(from + count, v.size())));
        // NAN has no place in an ordering, so it must go before median or percentile sorts the
        // values.
        part.erase(std::remove_if(part.begin(), part.end(), [](double x) { return std::isnan(x); }), part.end());
        return (p < 0 ? median(part) : percentile(part, p)) * 1000;
    };
    for (auto& [name, v] : results) {
        const size_t missed = static_cast<size_t>(std::count_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }));
        std::printf("latency %dx%d %s: median %.0f ms, p90 %.0f ms; first five median %.0f ms, last five median %.0f ms; "
                    "%zu of %zu not seen\n",
                    w, h, name.c_str(), ms(v, 0, v.size(), -1), ms(v, 0, v.size(), 0.9), ms(v, 0, 5, -1),
                    ms(v, v.size() >= 5 ? v.size() - 5 : 0, 5, -1), missed, v.size());
    }
    // The count of 99 is cut to the list's length, so all of the default 20 samples are used.
    const double p90_helper = ms(results["helper"], 0, 99, 0.9), p90_peer = ms(results["xfreerdp3"], 0, 99, 0.9);
    std::printf("ratio latency %dx%d: helper/xfreerdp3 p90 = %.2f (target <= 1.2)\n", w, h, p90_helper / p90_peer);
    std::fflush(stdout);
}

// "1920x1080" gives 1920 and 1080. Without an x, find returns npos, and npos + 1 wraps to 0, so
// "800" gives 800 by 800.
std::pair<int, int> parse_size(const std::string& s) {
    const auto x = s.find('x');
    return {std::stoi(s.substr(0, x)), std::stoi(s.substr(x + 1))};
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Matches from the start of the argument and includes the equals sign, so
        // "--latency-seconds=5" is not taken for "seconds".
        const auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string("--") + name + "=";
            if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("helper")) o.helper = *v;
        else if (auto v = value("compare-helper")) o.compare_helper = *v;
        else if (auto v = value("seconds")) o.seconds = std::stod(*v);
        else if (auto v = value("repetitions")) o.repetitions = std::stoi(*v);
        else if (auto v = value("latency-seconds")) o.latency_seconds = std::stod(*v);
        else if (auto v = value("latency-size")) o.latency_size = parse_size(*v);
        else if (auto v = value("client-cpus")) o.client_cpus = *v;
        else if (auto v = value("server-cpus")) o.server_cpus = *v;
        else if (auto v = value("bench-cpus")) o.bench_cpus = *v;
        else if (auto v = value("sizes")) {
            // Given sizes replace the defaults instead of adding to them.
            o.sizes.clear();
            std::stringstream in(*v);
            for (std::string s; std::getline(in, s, ',');)
                if (!s.empty()) o.sizes.push_back(parse_size(s));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.helper.empty()) {
        std::fprintf(stderr, "usage: helper_e2e_bench --helper=PATH [--sizes=800x600,...] [--seconds=30] "
                             "[--repetitions=3] [--latency-size=1920x1080] [--latency-seconds=60] [--compare-helper=PATH] "
                             "[--client-cpus=2,3] [--server-cpus=4-7] [--bench-cpus=1]\n");
        return 2;
    }
    // Writing to a helper that has already exited then fails with an error instead of killing this
    // program.
    signal(SIGPIPE, SIG_IGN);
    // Done before any thread is started, so the helper's reader thread inherits these cores; spawn
    // and start_changer set their own in the child.
    const cpu_set_t mine = parse_cpus(o.bench_cpus);
    sched_setaffinity(0, sizeof mine, &mine);
    char tmpl[] = "/tmp/ravlo-helper-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::printf("clients on cores %s, server and displays on %s, this reader on %s; %d x %.0f s per client and size\n",
                o.client_cpus.c_str(), o.server_cpus.c_str(), o.bench_cpus.c_str(), o.repetitions, o.seconds);
    for (const auto& [w, h] : o.sizes) cpu_comparison(o, w, h, dir);
    // Zero for --latency-seconds skips this part. The check on the sample count also keeps
    // latencies() from dividing by zero.
    if (o.latency_samples > 0 && o.latency_seconds > 0) latency_comparison(o, dir);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
