#pragma once

#include <cstddef>

namespace orlune::test
{

// Counts what real-time code must not do, on the current thread while a trap
// is alive: heap allocations (operator new and the malloc family, so the
// framework's malloc-based buffers are seen too), and, outside the sanitizer
// builds, lock and wait calls (mutex, rwlock, spin lock, condition,
// semaphore, try and timed forms) and system calls (futex through syscall(),
// file I/O, sleeps, sched_yield). The test binary replaces those entry points
// to make this work. The sanitizers own the locking and system-call entry
// points, so their builds count allocations only (through the sanitizer's
// allocator hooks).
class AllocationTrap
{
public:
    AllocationTrap();
    ~AllocationTrap();
    AllocationTrap (const AllocationTrap&) = delete;
    AllocationTrap& operator= (const AllocationTrap&) = delete;

    std::size_t allocations() const;
    std::size_t locks() const;
    std::size_t systemCalls() const;
    // The first call counted, by name ("malloc", "pthread_mutex_lock", ...), or "".
    const char* firstCall() const;

    // Whether this build counts locks and system calls at all.
    static bool countsLocksAndSystemCalls();

private:
    std::size_t startAllocations, startLocks, startSystemCalls;
    bool wasArmed;
};

} // namespace orlune::test
