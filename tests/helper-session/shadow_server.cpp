/*
 * Builds the private environment the session tests run against: an X display in Xvfb, a fresh
 * self-signed certificate and FreeRDP's shadow server showing that display. The constructor runs
 * these steps in order, each needing the result of the one before, and marks the server ready once
 * its port accepts a connection. Child processes log into a temporary directory, and the
 * destructor stops them before removing it. The free functions run shell commands and find or
 * probe loopback ports.
 */
#include "shadow_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, const std::string& log,
            int pass_fd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (pass_fd >= 0) {
            // The child expects the descriptor as number 3. When it already is 3, dup2 changes
            // nothing and closing it would lose it.
            dup2(pass_fd, 3);
            if (pass_fd != 3) close(pass_fd);
        }
        for (const auto& e : env_extra) putenv(const_cast<char*>(e.c_str()));
        FILE* f = fopen(log.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

// Asks politely first and polls for up to about 3 seconds (300 times 10 ms), then kills. The
// process is reaped either way, and pid becomes -1 so a second call does nothing.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

int free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool wait_tcp(int port, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 20) {
        // A new socket for each attempt, since one whose connect failed cannot be reliably reused.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

shadow_server::shadow_server() {
    char tmpl[] = "/tmp/ravlo-shadow-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    home_ = tmpl;

    // Xvfb picks a free display number itself and reports it on descriptor 3, so parallel
    // tests never race for one.
    int report[2];
    if (pipe(report) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, {},
                  home_ + "/xvfb.log", report[1]);
    // The parent must drop its copy of the writing end; otherwise the read below would not see end
    // of file if Xvfb died without reporting a number.
    close(report[1]);
    std::string number;
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
    close(report[0]);
    if (number.empty()) return;
    display_ = ":" + number;

    // The certificate the server will present: made here, so the test knows its fingerprint.
    const std::string dir = home_ + "/freerdp/shadow";
    run_command("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=ravlo-test -keyout " +
                dir + "/shadow.key -out " + dir + "/shadow.crt 2>/dev/null");
    const std::string digest =
        run_command("openssl x509 -in " + dir + "/shadow.crt -outform DER | openssl dgst -sha256 -r");
    // With -r the digest comes first on the line, and SHA-256 is 64 hex digits. A shorter result
    // means that openssl failed.
    fingerprint_ = digest.substr(0, 64);
    if (fingerprint_.size() != 64) return;

    port_ = free_tcp_port();
    shadow_ = spawn({"freerdp-shadow-cli3", "/bind-address:127.0.0.1", "/port:" + std::to_string(port_), "-auth",
                     "/sec:tls"},
                    {"DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_}, home_ + "/shadow.log");
    ready_ = wait_tcp(port_, 10000);
}

shadow_server::~shadow_server() {
    // The shadow server goes first because it is a client of the X display.
    stop(shadow_);
    stop(xvfb_);
    if (!home_.empty()) run_command("rm -rf " + home_);
}

bool shadow_server::paint(const std::string& colour) const {
    int status = 0;
    run_command("DISPLAY=" + display_ + " xsetroot -solid " + colour, &status);
    return status == 0;
}
