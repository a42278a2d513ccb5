/*
 * Queues tasks under a mutex and keeps a manual-reset event signalled while tasks wait to be
 * taken.
 */
#include "task_queue.h"

#include <stdexcept>

namespace ravlo::rdpserver {

TaskQueue::TaskQueue() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) throw std::runtime_error("CreateEvent failed");
}

TaskQueue::~TaskQueue() { CloseHandle(event_); }

void TaskQueue::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    SetEvent(event_);
}

void TaskQueue::RunAll() {
    // Swapping the queue out lets tasks run unlocked, so a task may call Post; what it adds waits
    // for the next RunAll.
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks.swap(tasks_);
        ResetEvent(event_);
    }
    for (auto& task : tasks) task();
}

}  // namespace ravlo::rdpserver
