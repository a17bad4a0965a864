// The test binary's replacements for the allocation, locking, sleeping and
// file entry points. They count nothing unless the calling thread's own
// "armed" flag is set, so static constructors, gtest and other threads pass
// straight through. The allocators forward to glibc's __libc_* functions,
// never through dlsym, so resolving the other real functions (dlsym may
// allocate) cannot recurse into a wrapper that is not resolved yet.
#undef _FORTIFY_SOURCE

#include "support/AllocationTrap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
// Not <unistd.h>: it declares syscall() as throwing nothing, and JACK's
// client thread is cancelled inside a futex wait made through syscall(): a
// cancellation unwinds through our definition, which then must not be
// noexcept (clang would end the process there).

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORLUNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORLUNE_SANITIZED 1
#endif
#endif
#ifndef ORLUNE_SANITIZED
// The macro always ends up as 0 or 1, since countsLocksAndSystemCalls() uses it as a value as well
// as in #if.
#define ORLUNE_SANITIZED 0
#endif

extern "C"
{
    // No public header declares these glibc entry points, so the signatures are written out here;
    // memalign takes the alignment first.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// Constant-initialised, so reading them needs no guard on any thread.
thread_local bool armed = false;
thread_local bool inside = false;
// These only ever grow. A trap remembers where they stood and reports the difference, so nested
// traps need no reset, and being per thread they need no atomics.
thread_local std::size_t allocationCount = 0, lockCount = 0, systemCallCount = 0;
// Holds string literals only, so noting a name never allocates. Null means nothing was counted
// since the outermost trap was armed.
thread_local const char* first = nullptr;

// Runs inside malloc and the lock functions themselves, so it must touch nothing but thread-local
// data: an allocation or a lock here would come straight back in.
inline void count (std::size_t& counter, const char* what) noexcept
{
    if (!armed || inside)
        return;
    ++counter;
    if (first == nullptr)
        first = what;
}

#if ORLUNE_SANITIZED
// C linkage makes this the sanitizer runtime's own function even though it is declared inside an
// unnamed namespace.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
// The runtime calls this for operator new too, so in sanitizer builds firstCall() says "malloc"
// whichever allocator was used.
void onMalloc (const volatile void*, size_t)
{
    count (allocationCount, "malloc");
}
// Installation takes a pair of hooks; frees are not counted in either kind of build.
void onFree (const volatile void*) {}
// The variable exists to run the installation during static initialisation, before main() starts.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
#endif

// Shared by the plain, array and nothrow forms of operator new. Failure is reported by throwing,
// which the nothrow forms turn back into null.
void* allocate (std::size_t size)
{
    // operator new must give a usable pointer for size zero, while malloc (0) may return null,
    // which would look like a failure below.
    if (size == 0)
        size = 1;
#if ORLUNE_SANITIZED
    void* p = std::malloc (size); // counted by the sanitizer's hook
#else
    // Goes to __libc_malloc and not to the malloc defined below, which would count the same
    // allocation a second time.
    count (allocationCount, "operator new");
    void* p = __libc_malloc (size);
#endif
    if (p != nullptr)
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t> (align);
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at 64
    // gives 163 / 64 * 64 = 128, and 0 bytes gives 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
#if ORLUNE_SANITIZED
    void* p = std::aligned_alloc (a, rounded);
#else
    count (allocationCount, "operator new (aligned)");
    void* p = __libc_memalign (a, rounded);
#endif
    if (p != nullptr)
        return p;
    throw std::bad_alloc();
}

// Every operator delete ends here. It counts nothing, so freeing memory under a trap does not show
// up in allocations().
void release (void* p) noexcept
{
#if ORLUNE_SANITIZED
    std::free (p);
#else
    __libc_free (p);
#endif
}

// Finds the definition that comes after this binary's own in the search order and keeps it in the
// caller's slot, so dlsym is needed only until the slot is filled. Fn must match the real
// signature, as the cast checks nothing.
template <typename Fn> Fn real (Fn& slot, const char* name) noexcept
{
    if (slot == nullptr)
        slot = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    return slot;
}
} // namespace

// These replace the runtime's and the C library's own definitions, so their
// declarations are the library's: clang without sized deallocation, and
// <cstdlib> for memalign, declare none.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wmissing-prototypes"
#endif

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
// Counted like the throwing form. The exception has to be caught here, because letting it out of a
// noexcept function would end the process.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
// Replaced together with operator new, so that a block always goes back to the allocator it came
// from.
void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
// The size is not needed: the allocator knows the length of its own blocks.
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
// Aligned blocks need no release of their own, since glibc's free takes what memalign returned.
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

#if !ORLUNE_SANITIZED
extern "C"
{
    // A definition in the executable is found before glibc's, so calls from shared libraries are
    // counted as well as the test's own.
    void* malloc (size_t n)
    {
        count (allocationCount, "malloc");
        return __libc_malloc (n);
    }
    // The multiplication and its overflow check are left to glibc.
    void* calloc (size_t n, size_t size)
    {
        count (allocationCount, "calloc");
        return __libc_calloc (n, size);
    }
    // Each call counts as one, even when the block shrinks or stays where it is.
    void* realloc (void* p, size_t n)
    {
        count (allocationCount, "realloc");
        return __libc_realloc (p, n);
    }
    void free (void* p)
    {
        __libc_free (p);
    }
    void* memalign (size_t alignment, size_t n)
    {
        count (allocationCount, "memalign");
        return __libc_memalign (alignment, n);
    }
    // Has the same effect as memalign, but is counted under its own name so firstCall() shows what
    // was really called.
    void* aligned_alloc (size_t alignment, size_t n)
    {
        count (allocationCount, "aligned_alloc");
        return __libc_memalign (alignment, n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        count (allocationCount, "posix_memalign");
        void* p = __libc_memalign (alignment, n);
        // Failure is told through the return value, not errno, and *out keeps its old value.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

// One counter each, forwarded unchanged to the next definition (glibc's).
#define ORLUNE_FORWARD(counter, ret, name, params, args)                                                               \
    ret name params                                                                                                    \
    {                                                                                                                  \
        static ret (*next) params = nullptr;                                                                           \
        count (counter, #name);                                                                                        \
        return real (next, #name) args;                                                                                \
    }

    // Calls are counted, not successes: a trylock that finds the mutex taken still adds one. Each
    // wrapper's next starts as a constant null, so the static needs no initialisation guard, which
    // could itself take a lock.
    ORLUNE_FORWARD (lockCount, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
    ORLUNE_FORWARD (lockCount, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
    ORLUNE_FORWARD (lockCount, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t),
                    (l, t))
    ORLUNE_FORWARD (lockCount, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t),
                    (l, t))
    ORLUNE_FORWARD (lockCount, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
    ORLUNE_FORWARD (lockCount, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
    ORLUNE_FORWARD (lockCount, int, pthread_cond_timedwait,
                    (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
    ORLUNE_FORWARD (lockCount, int, pthread_cond_signal, (pthread_cond_t * c), (c))
    ORLUNE_FORWARD (lockCount, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
    ORLUNE_FORWARD (lockCount, int, sem_wait, (sem_t * s), (s))
    ORLUNE_FORWARD (lockCount, int, sem_trywait, (sem_t * s), (s))
    ORLUNE_FORWARD (lockCount, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
    ORLUNE_FORWARD (lockCount, int, sem_post, (sem_t * s), (s))

    ORLUNE_FORWARD (systemCallCount, int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
    ORLUNE_FORWARD (systemCallCount, int, clock_nanosleep,
                    (clockid_t c, int f, const struct timespec* t, struct timespec* r), (c, f, t, r))
    ORLUNE_FORWARD (systemCallCount, int, usleep, (useconds_t u), (u))
    ORLUNE_FORWARD (systemCallCount, int, sched_yield, (), ())
    ORLUNE_FORWARD (systemCallCount, int, close, (int fd), (fd))
    ORLUNE_FORWARD (systemCallCount, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
    ORLUNE_FORWARD (systemCallCount, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
    ORLUNE_FORWARD (systemCallCount, int, stat, (const char* p, struct stat* s), (p, s))
    ORLUNE_FORWARD (systemCallCount, int, stat64, (const char* p, struct stat64* s), (p, s))
    ORLUNE_FORWARD (systemCallCount, int, fstat, (int fd, struct stat* s), (fd, s))
    ORLUNE_FORWARD (systemCallCount, int, access, (const char* p, int m), (p, m))
    ORLUNE_FORWARD (systemCallCount, FILE*, fopen, (const char* p, const char* m), (p, m))
    ORLUNE_FORWARD (systemCallCount, size_t, fread, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
    ORLUNE_FORWARD (systemCallCount, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
#undef ORLUNE_FORWARD

    int open (const char* path, int flags, ...)
    {
        static int (*next) (const char*, int, ...) = nullptr;
        va_list args;
        va_start (args, flags);
        // The mode may only be read when the caller passed one. O_TMPFILE shares a bit with
        // O_DIRECTORY, so all its bits are compared; a plain test for non-zero would also match
        // opening a directory.
        const int mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, int) : 0;
        va_end (args);
        // Counted before real(), so that nothing dlsym calls on the first use can take the place
        // of "open" in first.
        count (systemCallCount, "open");
        return real (next, "open") (path, flags, mode);
    }

    // Futex waits and wakes, and any other raw system call.
    long syscall (long number, ...)
    {
        static long (*next) (long, ...) = nullptr;
        va_list args;
        va_start (args, number);
        // Six is the most a Linux system call takes, and futex can use them all. The number does
        // not say how many were passed, so six are always forwarded and the kernel ignores the
        // surplus.
        long a[6];
        for (auto& x : a)
            x = va_arg (args, long);
        va_end (args);
        // Both names go to the same counter; only firstCall() tells a futex call from the rest.
        count (systemCallCount, number == SYS_futex ? "syscall(futex)" : "syscall");
        return real (next, "syscall") (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}
#endif

namespace orlune::test
{

// Takes the counters as they stand. If an outer trap starts at 5 and an inner one at 7, one more
// allocation makes 8: the inner reports 1 and the outer 3.
AllocationTrap::AllocationTrap()
    : startAllocations (allocationCount), startLocks (lockCount), startSystemCalls (systemCallCount), wasArmed (armed)
{
    // Only the outermost trap clears the name, so an inner trap's firstCall() can name a call made
    // before it began.
    if (!armed)
        first = nullptr;
    armed = true;
}
AllocationTrap::~AllocationTrap()
{
    // Puts back the earlier state instead of clearing it, so an outer trap goes on counting. Traps
    // must therefore end in reverse order, on the thread that made them.
    armed = wasArmed;
}
// Reads the calling thread's counter, so ask on the thread that made the trap; it may be asked
// while the trap is still counting.
std::size_t AllocationTrap::allocations() const
{
    return allocationCount - startAllocations;
}
std::size_t AllocationTrap::locks() const
{
    return lockCount - startLocks;
}
std::size_t AllocationTrap::systemCalls() const
{
    return systemCallCount - startSystemCalls;
}
const char* AllocationTrap::firstCall() const
{
    return first != nullptr ? first : "";
}
// When this is false, locks() and systemCalls() stay at 0, so a test that expects them to rise
// must ask here first.
bool AllocationTrap::countsLocksAndSystemCalls()
{
    return !ORLUNE_SANITIZED;
}

} // namespace orlune::test
