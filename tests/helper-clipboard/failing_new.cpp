#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int failing_depth = 0;
thread_local unsigned long refused_count = 0;

void* allocate(std::size_t size) {
    if (failing_depth > 0) {
        ++refused_count;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

void* allocate_or_throw(std::size_t size) {
    void* p = allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

FailingAllocations::FailingAllocations() {
    ++failing_depth;
    refused_count = 0;
}
FailingAllocations::~FailingAllocations() { --failing_depth; }
unsigned long FailingAllocations::refused() { return refused_count; }

// Every non-aligned form, so that allocation and release always pair up with malloc and free.
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
