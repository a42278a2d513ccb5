// FreeRDP's shadow server on a private Xvfb display, listening on 127.0.0.1, with a certificate
// made for the test run.
#pragma once

#include <string>
#include <sys/types.h>

class shadow_server {
public:
    shadow_server();
    ~shadow_server();
    shadow_server(const shadow_server&) = delete;
    shadow_server& operator=(const shadow_server&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    const std::string& display() const { return display_; }
    const std::string& fingerprint() const { return fingerprint_; }  // 64 lower-case hex digits
    // Paints the whole X display in one colour (xsetroot -solid).
    bool paint(const std::string& colour) const;

private:
    bool ready_ = false;
    int port_ = 0;
    std::string display_;
    std::string home_;
    std::string fingerprint_;
    pid_t xvfb_ = -1;
    pid_t shadow_ = -1;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
int free_tcp_port();
// True once a TCP connect to 127.0.0.1:port succeeds, within `limit_ms`.
bool wait_tcp(int port, int limit_ms);
// Runs a shell command; its standard output.
std::string run_command(const std::string& command, int* status = nullptr);
