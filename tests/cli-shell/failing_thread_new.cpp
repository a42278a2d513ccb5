// Linked into a build of ravlo-cli for tests: every C++ allocation on one thread fails, the
// thread given by RAVLO_TEST_FAILING_THREAD as its place in the order the process made its
// threads (0 is the main thread; ravlo-cli shell makes the connection's I/O thread, then the
// input pump, then the resize watcher). malloc is not affected.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "replaced_new.h"

namespace {

constexpr int unread = -2;
std::atomic<int> failingThread{unread};
thread_local int threadPlace = -1;

// Threads of the process made before this one: those with a smaller thread id.
int placeOfThisThread() {
    const long self = ::gettid();
    int before = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            long id = std::atol(entry->d_name);
            if (id > 0 && id < self) ++before;
        }
        ::closedir(tasks);
    }
    return before;
}

}  // namespace

void* testAllocate(std::size_t size) noexcept {
    int failing = failingThread.load();
    if (failing == unread) {
        const char* value = std::getenv("RAVLO_TEST_FAILING_THREAD");
        failing = value ? std::atoi(value) : -1;
        failingThread.store(failing);
    }
    if (failing >= 0) {
        if (threadPlace < 0) threadPlace = placeOfThisThread();
        if (threadPlace == failing) return nullptr;
    }
    return std::malloc(size ? size : 1);
}
