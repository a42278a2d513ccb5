// Runs the built ravlo-freerdp-helper as the desktop application does: three pipes, argument
// lines and input records on standard input, frame records drained from standard output into a
// mirror of the remote desktop, and standard error collected line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper_records.h"

using helper_records::frame_header;
using helper_records::input_record;

class helper_process {
public:
    struct options {
        std::vector<std::string> argument_lines;          // written first, then "\n" unless raw_input
        std::map<std::string, std::string> environment;  // added to (or replacing) the test's own
        std::vector<std::string> unset;                  // removed from the environment
        bool end_argument_list = true;                   // write the empty line
        // Start the helper below an intermediate parent process that the test can kill; the test
        // process becomes the subreaper that adopts the orphan, so it can still take its status.
        bool intermediate_parent = false;
        // Standard input as one end of a Unix socket pair (as parents built on libuv-style
        // runtimes give it) instead of a pipe.
        bool stdin_socket = false;
    };

    explicit helper_process(const options& opts);
    ~helper_process();
    helper_process(const helper_process&) = delete;
    helper_process& operator=(const helper_process&) = delete;

    void write_stdin(const std::string& bytes);
    void close_stdin();
    void shutdown_stdin();  // the writing side of a socket stream, which stays open
    void kill_parent();  // only with intermediate_parent
    void signal_helper(int signo);
    // While held, standard output is not read, so the pipe fills and the helper's writes block.
    void hold_stdout(bool held);

    // Waits until a standard-error line satisfies `match`; returns it.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit);
    std::optional<std::string> wait_line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
        return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
    }
    std::vector<std::string> lines();          // every standard-error line so far
    std::vector<std::string> control_lines();  // those that begin "RAVLO-"
    std::string stderr_text();

    // Waits for the process to end; the exit status, or nullopt after the limit (then killed).
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

    // Frames seen so far, and the desktop as the frames painted it.
    std::vector<frame_header> frames();
    size_t frame_count();
    size_t stdout_bytes();  // every byte read from standard output, frame records or not
    bool stream_broken();  // standard output held something that is not a frame record
    bool wait_frames(size_t count, std::chrono::milliseconds limit);
    // True when every pixel of the mirrored desktop (as far as painted) has this RGBA value.
    bool wait_desktop_colour(uint32_t rgba_be, std::chrono::milliseconds limit);

private:
    void read_stdout();
    void read_stderr();

    pid_t pid_ = -1;         // the helper
    pid_t parent_pid_ = -1;  // the intermediate parent, if any
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<int> status_;
    std::thread stdout_thread_, stderr_thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_line_;
    std::vector<frame_header> frames_;
    size_t frame_total_ = 0;
    size_t stdout_bytes_ = 0;
    bool broken_ = false;
    bool stdout_held_ = false;
    std::vector<uint8_t> desktop_;
    uint32_t desktop_width_ = 0, desktop_height_ = 0;
};

std::string helper_binary();
