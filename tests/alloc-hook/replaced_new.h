// Replaces the global operator new of the program it is linked into: every form allocates with
// testAllocate, which the program defines; a null result is a failed allocation (std::bad_alloc
// for the throwing forms). Every delete releases with free.
#pragma once

#include <cstddef>

// Returns memory from malloc, or null to refuse the allocation.
void* testAllocate(std::size_t size) noexcept;
