// Work handed to the server's main thread by channel threads; its event wakes the main loop.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <winpr/handle.h>
#include <winpr/synch.h>

namespace ravlo::rdpserver {

class TaskQueue {
public:
    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    HANDLE Event() const { return event_; }
    void Post(std::function<void()> task);
    // Runs every task posted so far, on the calling thread.
    void RunAll();

private:
    HANDLE event_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace ravlo::rdpserver
