// Replaces the global operator new of the test program so that a test can make every C++
// allocation of the current thread fail for a while; malloc is not affected.
#pragma once

class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Allocations refused since the start.
    static unsigned long refused();
};
