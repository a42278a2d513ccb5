// A minimal RDP client on libfreerdp-client3 that proves the test server against a real
// FreeRDP client: it paints into a GDI surface, speaks the clipboard and display-control
// channels and sends input, and records what it saw.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <freerdp/freerdp.h>

namespace ravlo::testing {

struct ProbeObservations {
    bool connect_finished = false;
    bool connected = false;
    bool disconnected = false;
    std::string certificate_sha256;  // from the certificate the server presented
    int paints = 0;                  // EndPaint calls that painted something
    std::uint32_t width = 0, height = 0;
    std::uint32_t centre_rgba = 0;   // 0xRRGGBBAA at the desktop's centre after the last paint
    std::uint32_t last_paint_rgba = 0;  // at the centre of the last painted area
    int desktop_resizes = 0;
    bool monitor_ready = false;
    int server_format_lists = 0;
    std::vector<std::pair<std::uint32_t, std::string>> server_formats;  // latest list
    std::vector<std::uint32_t> server_data_requests;
    std::optional<std::vector<std::uint8_t>> server_data;  // latest data response (nothing: a failure)
    int server_data_responses = 0;
    int format_list_responses = 0;
    bool disp_caps = false;
    std::uint32_t disp_max_monitors = 0;
};

class ProbeClient {
public:
    // Starts connecting to 127.0.0.1:`port` at once, on a thread of its own; without
    // `clipboard` the clipboard channel is not loaded.
    explicit ProbeClient(std::uint16_t port, bool clipboard = true);
    ~ProbeClient();
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    // Waits until `done` holds for the observations; false on time-out.
    bool WaitUntil(const std::function<bool(const ProbeObservations&)>& done, std::chrono::milliseconds timeout);
    ProbeObservations Snapshot() const;

    // Actions, run on the client's thread; false when the client is not connected or the
    // library refused.
    bool SendKey(std::uint16_t flags, std::uint8_t code);
    bool SendUnicode(std::uint16_t flags, std::uint16_t code);
    bool SendMouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
    bool SendMonitorLayout(std::uint32_t width, std::uint32_t height);
    bool SendFormatList(const std::vector<std::uint32_t>& format_ids);
    bool RequestServerData(std::uint32_t format_id);
    // How the probe answers the server's data requests (default: a failure).
    void SetDataAnswer(std::optional<std::vector<std::uint8_t>> answer);

    // Context hooks (public for the C callbacks in the implementation file).
    struct Hooks;
    friend struct Hooks;

private:
    bool Call(const std::function<bool()>& action);
    void Run();
    template <typename F>
    void Update(F&& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(seen_);
        }
        changed_.notify_all();
    }

    std::uint16_t port_;
    rdpContext* context_ = nullptr;
    // Set by channel events, which FreeRDP raises on its channel threads.
    std::atomic<void*> cliprdr_{nullptr};  // CliprdrClientContext*
    std::atomic<void*> disp_{nullptr};     // DispClientContext*
    HANDLE wake_ = nullptr;
    std::mutex actions_mutex_;
    std::vector<std::function<void()>> actions_;
    bool stop_ = false;  // guarded by actions_mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ProbeObservations seen_;
    std::optional<std::vector<std::uint8_t>> data_answer_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace ravlo::testing
