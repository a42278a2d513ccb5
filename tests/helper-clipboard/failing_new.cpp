/*
 * Serves memory from malloc, or null while a FailingAllocations object lives on the calling
 * thread; the thread-local counters leave other threads unaffected.
 */
#include "failing_new.h"

#include <cstdlib>

#include "replaced_new.h"

namespace {

thread_local int failing_depth = 0;
thread_local unsigned long refused_count = 0;

}  // namespace

void* testAllocate(std::size_t size) noexcept {
    if (failing_depth > 0) {
        ++refused_count;
        return nullptr;
    }
    // malloc(0) may return null, which would look like a refusal.
    return std::malloc(size ? size : 1);
}

FailingAllocations::FailingAllocations() {
    ++failing_depth;
    refused_count = 0;
}
FailingAllocations::~FailingAllocations() { --failing_depth; }
unsigned long FailingAllocations::refused() { return refused_count; }
