// Replaces the allocation and locking entry points of the whole validator
// process. The plug-in's shared library resolves malloc and
// pthread_mutex_lock to the executable's definitions (exported through the
// dynamic list beside this file), so everything it does on an armed thread is
// seen here, whether it comes from our code, JUCE or the C++ library.
#include "orlune-validate/RealtimeTrap.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fstream>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <vector>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
constexpr int maxFrames = 12;

struct Trace
{
    void* frames[maxFrames] {};
    int count = 0;
    const char* what = nullptr;
};

// Address ranges of the validator itself (the host side: JUCE's hosting
// classes may lock and allocate as they like, it's not what we test) and of
// the C and C++ runtimes (whose frames say nothing about who asked).
struct Range
{
    std::uintptr_t start = 0, end = 0;
    bool contains (const void* p) const { return (std::uintptr_t) p >= start && (std::uintptr_t) p < end; }
};
Range hostRange;
Range runtimeRanges[8];
int numRuntimeRanges = 0;

int noteObject (struct dl_phdr_info* info, size_t, void* data)
{
    auto& first = *static_cast<bool*> (data);
    const bool isHost = first;
    first = false;
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const bool isRuntime = std::strstr (name, "libstdc++") || std::strstr (name, "/libc.so") ||
                           std::strstr (name, "libgcc_s") || std::strstr (name, "/libm.so");
    if (!isHost && !(isRuntime && numRuntimeRanges < 8))
        return 0;
    Range r { ~(std::uintptr_t) 0, 0 };
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
        {
            const auto a = (std::uintptr_t) info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            r.start = a < r.start ? a : r.start;
            r.end = a + info->dlpi_phdr[i].p_memsz > r.end ? a + info->dlpi_phdr[i].p_memsz : r.end;
        }
    if (isHost)
        hostRange = r;
    else
        runtimeRanges[numRuntimeRanges++] = r;
    return 0;
}

bool inRuntime (const void* p)
{
    for (int i = 0; i < numRuntimeRanges; ++i)
        if (runtimeRanges[i].contains (p))
            return true;
    return false;
}

Range watched[8];
std::atomic<int> numWatched { 0 };

bool insideWatched (void* const* frames, int n)
{
    const int w = numWatched.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < w; ++k)
            if (watched[k].contains (frames[i]))
                return true;
    return false;
}

struct ThreadState
{
    bool armed = false;
    bool inside = false;
    std::uint64_t allocations = 0, frees = 0;
    // Locking, in order: the first mutex locked, whether it is still held,
    // whether anything was released after it.
    void* firstMutex = nullptr;
    int firstDepth = 0;
    bool firstReleasedLast = true;
    std::uint64_t firstLocks = 0, otherLocks = 0, hostLocks = 0, hostAllocations = 0, wrapperAllocations = 0,
                  wrapperLocks = 0;
    Trace allocTrace, lockTrace, firstTrace;
};

thread_local ThreadState state __attribute__ ((tls_model ("initial-exec")));

std::atomic<std::uint64_t> totalAllocations { 0 }, totalFrees { 0 }, totalLocks { 0 }, totalWrapperLocks { 0 },
    totalHostLocks { 0 }, totalHostAllocations { 0 };

template <typename Fn> Fn real (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

using LockFn = int (*) (pthread_mutex_t*);
using RwFn = int (*) (pthread_rwlock_t*);
using CondFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemFn = int (*) (sem_t*);
using SemTimedFn = int (*) (sem_t*, const struct timespec*);

struct RealFunctions
{
    LockFn lock = nullptr, trylock = nullptr, unlock = nullptr;
    RwFn rdlock = nullptr, wrlock = nullptr;
    CondFn wait = nullptr;
    CondTimedFn timedwait = nullptr;
    SemFn semWait = nullptr;
    SemTimedFn semTimedWait = nullptr;
    bool ready = false;
};

RealFunctions realFns;

// Resolved on first use, without a guarded static: locking may be called by
// other static constructors before ours has run.
RealFunctions& fns()
{
    auto& f = realFns;
    if (!f.ready)
    {
        f.lock = real<LockFn> ("pthread_mutex_lock");
        f.trylock = real<LockFn> ("pthread_mutex_trylock");
        f.unlock = real<LockFn> ("pthread_mutex_unlock");
        f.rdlock = real<RwFn> ("pthread_rwlock_rdlock");
        f.wrlock = real<RwFn> ("pthread_rwlock_wrlock");
        f.wait = real<CondFn> ("pthread_cond_wait");
        f.timedwait = real<CondTimedFn> ("pthread_cond_timedwait");
        f.semWait = real<SemFn> ("sem_wait");
        f.semTimedWait = real<SemTimedFn> ("sem_timedwait");
        f.ready = true;
    }
    return f;
}

// Before main: resolve everything and let backtrace() load its unwinder, so
// no armed thread ever does either.
__attribute__ ((constructor)) void resolveEarly()
{
    fns();
    void* frames[2];
    backtrace (frames, 2);
    bool first = true;
    dl_iterate_phdr (noteObject, &first);
}

void capture (Trace& t, const char* what)
{
    if (t.what != nullptr)
        return;
    t.what = what;
    t.count = backtrace (t.frames, maxFrames);
}

enum class Asker
{
    host,
    wrapper,
    plugin
};

// Who asked: the host when the first frame outside the trap and the runtimes
// is the validator's; the plug-in when a watched function is on the stack (or
// nothing is watched); else the framework's wrapper.
Asker whoAsked()
{
    constexpr int deep = 64;
    void* frames[deep];
    const int n = backtrace (frames, deep);
    for (int i = 2; i < n; ++i)
        if (!inRuntime (frames[i]))
        {
            if (hostRange.contains (frames[i]))
                return Asker::host;
            break;
        }
    if (numWatched.load (std::memory_order_relaxed) == 0 || insideWatched (frames, n))
        return Asker::plugin;
    return Asker::wrapper;
}

bool askedByHost()
{
    return whoAsked() == Asker::host;
}

void noteAllocation (const char* what)
{
    auto& s = state;
    if (!s.armed || s.inside)
        return;
    s.inside = true;
    switch (whoAsked())
    {
        case Asker::host: ++s.hostAllocations; break;
        case Asker::wrapper: ++s.wrapperAllocations; break;
        case Asker::plugin:
            ++s.allocations;
            capture (s.allocTrace, what);
            break;
    }
    s.inside = false;
}

void noteFree (void* p)
{
    auto& s = state;
    if (p == nullptr || !s.armed || s.inside)
        return;
    s.inside = true;
    if (whoAsked() == Asker::plugin)
        ++s.frees;
    s.inside = false;
}

void noteLock (void* mutex, const char* what, void* caller)
{
    auto& s = state;
    if (!s.armed || s.inside)
        return;
    if (hostRange.contains (caller))
    {
        ++s.hostLocks;
        return;
    }
    s.inside = true;
    if (numWatched.load (std::memory_order_relaxed) > 0)
    {
        if (whoAsked() == Asker::plugin)
        {
            ++s.otherLocks;
            capture (s.lockTrace, what);
        }
        else
            ++s.wrapperLocks;
        s.inside = false;
        return;
    }
    if (s.firstMutex == nullptr && s.otherLocks == 0)
    {
        s.firstMutex = mutex;
        s.firstDepth = 1;
        ++s.firstLocks;
        capture (s.firstTrace, what);
    }
    else
    {
        ++s.otherLocks;
        capture (s.lockTrace, what);
    }
    s.inside = false;
}

void noteUnlock (void* mutex, void* caller)
{
    auto& s = state;
    if (!s.armed || s.inside || s.firstMutex == nullptr || hostRange.contains (caller))
        return;
    if (mutex == s.firstMutex && s.firstDepth > 0)
        s.firstDepth = 0;
    else if (s.firstDepth == 0)
        s.firstReleasedLast = false; // something was still held after the outer lock went
}

std::string describe (const Trace& t)
{
    std::string out = t.what != nullptr ? t.what : "?";
    // Skip the trap's own frames; name the first frames by library and offset
    // (addr2line -e LIB OFFSET names the line).
    for (int i = 2, shown = 0; i < t.count && shown < 6; ++i, ++shown)
    {
        Dl_info info {};
        char line[512];
        if (dladdr (t.frames[i], &info) != 0 && info.dli_fname != nullptr)
            std::snprintf (line, sizeof (line), " <- %s%s%s+0x%lx", info.dli_fname, info.dli_sname ? ":" : "",
                           info.dli_sname ? info.dli_sname : "",
                           (unsigned long) ((char*) t.frames[i] - (char*) info.dli_fbase));
        else
            std::snprintf (line, sizeof (line), " <- %p", t.frames[i]);
        out += line;
    }
    return out;
}
} // namespace

namespace orlune::rt
{

namespace
{
struct Found
{
    std::string path;
    std::uintptr_t base = 0;
};

int findLibrary (struct dl_phdr_info* info, size_t, void* data)
{
    auto& f = *static_cast<Found*> (data);
    if (info->dlpi_name != nullptr && f.base == 0 && std::string (info->dlpi_name).find (f.path) != std::string::npos)
    {
        f.path = info->dlpi_name;
        f.base = (std::uintptr_t) info->dlpi_addr;
    }
    return 0;
}
} // namespace

int watchFunctions (const std::string& libraryPathPart, const std::string& symbolPrefix)
{
    Found f { libraryPathPart, 0 };
    dl_iterate_phdr (findLibrary, &f);
    if (f.base == 0)
        return 0;
    std::ifstream in (f.path, std::ios::binary);
    std::vector<char> elf ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (elf.size() < sizeof (Elf64_Ehdr))
        return 0;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*> (elf.data());
    if (eh->e_shoff == 0 || eh->e_shoff + (size_t) eh->e_shnum * sizeof (Elf64_Shdr) > elf.size())
        return 0;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*> (elf.data() + eh->e_shoff);
    int found = 0;
    for (int i = 0; i < eh->e_shnum; ++i)
    {
        if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum)
            continue;
        const auto& strtab = sh[sh[i].sh_link];
        const auto* syms = reinterpret_cast<const Elf64_Sym*> (elf.data() + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof (Elf64_Sym);
        for (size_t k = 0; k < count && found < 8; ++k)
        {
            if (ELF64_ST_TYPE (syms[k].st_info) != STT_FUNC || syms[k].st_size == 0)
                continue;
            const char* name = elf.data() + strtab.sh_offset + syms[k].st_name;
            if (std::strncmp (name, symbolPrefix.c_str(), symbolPrefix.size()) != 0)
                continue;
            watched[found++] = { f.base + syms[k].st_value, f.base + syms[k].st_value + syms[k].st_size };
        }
    }
    numWatched = found;
    return found;
}

void arm() noexcept
{
    auto& s = state;
    s = ThreadState {};
    s.armed = true;
}

Window disarm()
{
    auto& s = state;
    s.armed = false;
    Window w;
    w.allocations = s.allocations;
    w.frees = s.frees;
    w.locks = s.otherLocks;
    w.hostLocks = s.hostLocks;
    w.hostAllocations = s.hostAllocations;
    w.wrapperAllocations = s.wrapperAllocations;
    // The outer lock is the wrapper's only when it was held around all the rest.
    if (s.firstMutex != nullptr && (s.firstDepth != 0 || !s.firstReleasedLast))
        w.locks += s.firstLocks;
    else
        w.wrapperLocks = s.firstLocks;
    w.wrapperLocks += s.wrapperLocks;
    if (s.allocations > 0)
        w.firstOffence = describe (s.allocTrace);
    else if (s.otherLocks > 0)
        w.firstOffence = describe (s.lockTrace);
    else if (w.locks > 0)
        w.firstOffence = describe (s.firstTrace);
    totalAllocations += w.allocations;
    totalFrees += w.frees;
    totalLocks += w.locks;
    totalWrapperLocks += w.wrapperLocks;
    totalHostLocks += w.hostLocks;
    totalHostAllocations += w.hostAllocations;
    return w;
}

Window totals()
{
    Window w;
    w.allocations = totalAllocations;
    w.frees = totalFrees;
    w.locks = totalLocks;
    w.wrapperLocks = totalWrapperLocks;
    w.hostLocks = totalHostLocks;
    w.hostAllocations = totalHostAllocations;
    return w;
}

} // namespace orlune::rt

extern "C"
{
    void* malloc (size_t n)
    {
        noteAllocation ("malloc");
        return __libc_malloc (n);
    }
    void* calloc (size_t n, size_t size)
    {
        noteAllocation ("calloc");
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t n)
    {
        noteAllocation ("realloc");
        return __libc_realloc (p, n);
    }
    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }
    void* memalign (size_t alignment, size_t n)
    {
        noteAllocation ("memalign");
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (size_t alignment, size_t n)
    {
        noteAllocation ("aligned_alloc");
        return __libc_memalign (alignment, n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        noteAllocation ("posix_memalign");
        void* p = __libc_memalign (alignment, n);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        noteLock (m, "pthread_mutex_lock", __builtin_return_address (0));
        return fns().lock (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        noteLock (m, "pthread_mutex_trylock", __builtin_return_address (0));
        return fns().trylock (m);
    }
    int pthread_mutex_unlock (pthread_mutex_t* m)
    {
        noteUnlock (m, __builtin_return_address (0));
        return fns().unlock (m);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_rdlock", __builtin_return_address (0));
        return fns().rdlock (l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_wrlock", __builtin_return_address (0));
        return fns().wrlock (l);
    }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        noteLock (c, "pthread_cond_wait", __builtin_return_address (0));
        return fns().wait (c, m);
    }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        noteLock (c, "pthread_cond_timedwait", __builtin_return_address (0));
        return fns().timedwait (c, m, t);
    }
    int sem_wait (sem_t* s)
    {
        noteLock (s, "sem_wait", __builtin_return_address (0));
        return fns().semWait (s);
    }
    int sem_timedwait (sem_t* s, const struct timespec* t)
    {
        noteLock (s, "sem_timedwait", __builtin_return_address (0));
        return fns().semTimedWait (s, t);
    }
}
