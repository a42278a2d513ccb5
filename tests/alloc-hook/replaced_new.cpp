/*
 * Routes the program's ordinary heap requests through testAllocate, so a test can refuse one by
 * returning null. The throwing forms go through allocateOrThrow, the nothrow forms hand the null
 * on.
 */
#include "replaced_new.h"

#include <cstdlib>
#include <new>

namespace {

// Throws at once on null, without calling an installed new-handler.
void* allocateOrThrow(std::size_t size) {
    void* p = testAllocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Every non-aligned form, so that allocation and release always pair up with malloc and free.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return testAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return testAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The size is ignored because free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
