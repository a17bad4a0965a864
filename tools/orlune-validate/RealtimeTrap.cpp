// Replaces the allocation, locking, sleeping and file entry points of the
// whole validator process. The plug-in's shared library resolves malloc,
// pthread_mutex_lock, read or nanosleep to the executable's definitions
// (exported through the dynamic list beside this file), so everything it does
// on an armed thread is seen here, whether it comes from our code, JUCE or the
// C++ library.
//
// The wrappers run before main and on every thread of the process: they
// resolve the real functions without allocating through themselves (the
// allocators forward to glibc's __libc_* entry points, never to dlsym), and
// count nothing unless the calling thread's own "armed" flag is set, with a
// second flag that keeps the trap's own work (backtrace, dladdr) from being
// counted or recursing.
#undef _FORTIFY_SOURCE

#include "orlune-validate/RealtimeTrap.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Counts what a thread does between arm() and disarm() and decides which party asked for it. The
// exported wrappers report to note(), or to noteUnlock() for a mutex unlock, before they call the
// real function. note() sorts the call by kind and asker into the calling thread's own state,
// keeping only the first stack trace of a sort, and disarm() turns that state into a Window and
// adds it to process-wide totals. arm() and disarm() must run on the thread being watched.
// watchOwnCode() has to come before the first arm(), because armed threads read its table without
// a lock.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
    void __libc_free (void*);
}

namespace
{
// Only this many frames of a walk are kept in a Trace. note() looks at up to 64 to decide who
// asked, so the asker can rest on a frame that the stored trace no longer holds.
constexpr int maxFrames = 12;

// Holds raw return addresses in a fixed array, so taking a trace on an armed thread needs no
// allocation. Names are looked up later, in describe(). A null what means nothing has been
// captured yet.
struct Trace
{
    void* frames[maxFrames] {};
    int count = 0;
    const char* what = nullptr;
};

// Half-open: end is the first address past the range. A default Range is empty and contains
// nothing, so lookups made before the ranges are filled in simply find no match.
struct Range
{
    std::uintptr_t start = 0, end = 0;
    bool contains (const void* p) const { return (std::uintptr_t) p >= start && (std::uintptr_t) p < end; }
};

// Address ranges of the validator itself (the host side: JUCE's hosting
// classes may lock and allocate as they like, it's not what we test) and of
// the C and C++ runtimes (whose frames say nothing about who asked).
Range hostRange;
// Filled once by noteObject() from the constructor, up to eight entries. Only the first
// numRuntimeRanges of them are valid.
Range runtimeRanges[8];
int numRuntimeRanges = 0;

// Callback for dl_iterate_phdr. data points to a flag that is true for the first object only;
// glibc reports the main program first, so that one is taken as the host whatever its name is.
int noteObject (struct dl_phdr_info* info, size_t, void* data)
{
    auto& first = *static_cast<bool*> (data);
    const bool isHost = first;
    first = false;
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // The leading slash in "/libc.so" and "/libm.so" ties the match to the start of a file name,
    // so a library that merely ends in those letters is not taken for a runtime.
    const bool isRuntime = std::strstr (name, "libstdc++") || std::strstr (name, "/libc.so") ||
                           std::strstr (name, "libgcc_s") || std::strstr (name, "/libm.so");
    if (!isHost && !(isRuntime && numRuntimeRanges < 8))
        return 0;
    // Starts inverted, with the highest possible start and a zero end, so the first loadable
    // segment replaces both. With a load address of 0x10000, segments at 0x0 (size 0x500) and
    // 0x1000 (size 0x200) give the range 0x10000 to 0x11200, with the gap between them included.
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
    // Returning zero keeps dl_iterate_phdr going; any other value would end the walk before all
    // the runtimes were seen.
    return 0;
}

// A linear scan with no allocation or lock, since it runs inside note() on an armed thread.
bool inRuntime (const void* p)
{
    for (int i = 0; i < numRuntimeRanges; ++i)
        if (runtimeRanges[i].contains (p))
            return true;
    return false;
}

// The plug-in's own functions, sorted by start; written once before any
// thread is armed, only read afterwards.
std::vector<Range> ownCode;
// Chooses between two ways of telling the plug-in from its framework: by function address when
// true, by the order of mutex locks when false. It is set after ownCode is in place.
std::atomic<bool> haveOwnCode { false };

bool isOwnCode (const void* p)
{
    const auto a = (std::uintptr_t) p;
    // Finds the first range that starts after the address, so the one before it is the only
    // candidate. With ranges 100-150 and 200-260, address 210 lands on the second and is inside
    // it, while 170 lands on the first and is outside. An address below every start gives begin(),
    // which has no predecessor, hence the check before std::prev.
    auto it = std::upper_bound (ownCode.begin(), ownCode.end(), a,
                                [] (std::uintptr_t x, const Range& r) { return x < r.start; });
    return it != ownCode.begin() && std::prev (it)->contains (p);
}

// Used as the second index of the count tables, so numKinds has to stay last to give their size.
// The enumerators must remain consecutive from zero.
enum Kind
{
    allocation,
    release,
    lock,
    systemCall,
    numKinds
};

// First index of the count tables. totals() fills its result by position in this order, so a
// reordering here has to be matched there.
enum Asker
{
    plugin,
    framework,
    host,
    numAskers
};

// All that one thread gathers in one window. Being thread-local, it needs no locks or atomics, and
// arm() resets it as a whole.
struct ThreadState
{
    bool armed = false;
    // Set while note() walks the stack. Whatever the walk itself allocates or locks comes back
    // through the wrappers and is dropped at the top of note().
    bool inside = false;
    std::uint64_t counts[numAskers][numKinds] {};
    // Without a symbol table: the first mutex locked, whether it is still
    // held, whether anything was released after it (see noteLock).
    void* firstMutex = nullptr;
    // Either 1 or 0: set when the first mutex is remembered, cleared when that mutex is unlocked.
    // It does not count recursive locking.
    int firstDepth = 0;
    bool firstReleasedLast = true;
    std::uint64_t firstLocks = 0;
    // offence is the first call put down to the plug-in, frameworkOffence the first framework call
    // that is not a lock, and firstTrace the place where firstMutex was locked.
    Trace offence, firstTrace, frameworkOffence;
};

// The initial-exec model reads the variable at a fixed offset from the thread pointer. The dynamic
// models may go through a helper that allocates thread storage on first use, which would call
// malloc from inside malloc's own wrapper.
thread_local ThreadState state __attribute__ ((tls_model ("initial-exec")));

// Sums over finished windows from any thread. Only disarm() adds to it, so calls on an armed
// thread do not touch shared counters.
std::atomic<std::uint64_t> totalCounts[numAskers][numKinds] {};

// Who asked: the host when the first frame outside the trap and the runtimes
// is the validator's; the plug-in when one of its own functions is on the
// stack (or, without a symbol table, always); else the framework's wrapper.
Asker whoAsked (void* const* frames, int n)
{
    // Frames 0 and 1 are taken to be note() and the wrapper. Both lie in the validator's own
    // range, so starting any lower would make every call look like the host's.
    for (int i = 2; i < n; ++i)
        if (!inRuntime (frames[i]))
        {
            // Only the first frame past the runtimes can make it a host call. If the plug-in calls
            // operator new, the libstdc++ frame is skipped and the plug-in's frame ends the
            // search; the validator's frames further down, which called the plug-in, must not
            // count.
            if (hostRange.contains (frames[i]))
                return host;
            break;
        }
    // With no table of functions, plug-in code and framework code in the same library cannot be
    // told apart by address, so everything that is not the host's goes to the plug-in.
    if (!haveOwnCode.load (std::memory_order_relaxed))
        return plugin;
    // A match at any depth is enough: if one of the plug-in's functions calls a framework class
    // that then allocates, the allocation is still the plug-in's.
    for (int i = 2; i < n; ++i)
        if (isOwnCode (frames[i]))
            return plugin;
    return framework;
}

// Keeps the first trace and ignores later ones, with what serving as the "taken" mark. The string
// is stored as a pointer, so callers must pass a literal or something else that outlives the
// window.
void capture (Trace& t, const char* what, void* const* frames, int n)
{
    if (t.what != nullptr)
        return;
    t.what = what;
    // The walk may return up to 64 frames while a Trace has room for 12. Without the minimum the
    // copy would run past the array.
    t.count = std::min (n, maxFrames);
    std::memcpy (t.frames, frames, sizeof (void*) * (size_t) t.count);
}

// Counts one call. caller is the wrapper's return address: a call straight
// from the validator's code needs no stack walk.
void note (Kind kind, const char* what, void* caller, void* mutex = nullptr)
{
    auto& s = state;
    // The cheap way out for unarmed threads, and the stop for recursion: a malloc made by
    // backtrace() arrives here with inside set and is neither counted nor walked.
    if (!s.armed || s.inside)
        return;
    // Looks at the immediate caller only. When the host allocates through operator new the caller
    // is libstdc++, so that call goes on to the full walk and is given to the host by whoAsked().
    if (hostRange.contains (caller))
    {
        ++s.counts[host][kind];
        return;
    }
    // Must be set before backtrace() and cleared only after the counting. Setting it later would
    // let the unwinder's own calls start another walk.
    s.inside = true;
    constexpr int deep = 64;
    void* frames[deep];
    const int n = backtrace (frames, deep);
    const Asker asker = whoAsked (frames, n);
    // Picks the candidate for the wrapper's callback lock: the first plug-in mutex of the window,
    // provided no plug-in lock of any type was counted before it. Only the lock and trylock
    // wrappers pass a mutex, so a read-write lock or semaphore is counted at once and rules out
    // any later candidate.
    if (asker == plugin && kind == lock && mutex != nullptr && !haveOwnCode.load (std::memory_order_relaxed) &&
        s.firstMutex == nullptr && s.counts[plugin][lock] == 0)
    {
        // Without a symbol table the wrapper's callback lock cannot be told
        // from ours by name; it is the first one, held around all the rest.
        s.firstMutex = mutex;
        // The lock is set aside in firstLocks and not yet counted for anyone. Who it belongs to
        // depends on the order of the unlocks that follow, so disarm() decides.
        s.firstDepth = 1;
        ++s.firstLocks;
        capture (s.firstTrace, what, frames, n);
    }
    else
    {
        // Every other call is counted straight away. Locking the remembered mutex a second time
        // also ends up here, as an ordinary plug-in lock.
        ++s.counts[asker][kind];
        if (asker == plugin)
            capture (s.offence, what, frames, n);
        else if (asker == framework && kind != lock)
            capture (s.frameworkOffence, what, frames, n);
    }
    s.inside = false;
}

// Follows the order of unlocks to see whether the first mutex enclosed the others. Locking A, then
// B, then unlocking B, then A leaves firstReleasedLast true. Locking and unlocking A before B sets
// it to false when B is unlocked, because A was already gone. Unlocks themselves are not added to
// the counts.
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

// Builds the text with std::string and dladdr, both of which may allocate, so it belongs after the
// window has been closed. disarm() calls it with armed already false.
std::string describe (const Trace& t)
{
    std::string out = t.what != nullptr ? t.what : "?";
    // Skip the trap's own frames; name the first frames by library and offset
    // (addr2line -e LIB OFFSET names the line).
    for (int i = 2, shown = 0; i < t.count && shown < 6; ++i, ++shown)
    {
        Dl_info info {};
        char line[512];
        // The offset is counted from the library's load address, so it stays the same from run to
        // run: a frame at 0x7f0000001234 in a library loaded at 0x7f0000000000 prints as +0x1234.
        // If the library is known but no symbol is, the name is left out; if neither is known, the
        // bare address is printed.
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

// The real functions, found with dlsym on first use (any thread, possibly
// before our static constructor: other libraries' constructors lock and read
// too). The allocators never go through here, so dlsym's own allocations
// cannot come back into it.
#define ORLUNE_TRAPPED(X)                                                                                              \
    X (int, pthread_mutex_lock, (pthread_mutex_t*) )                                                                   \
    X (int, pthread_mutex_trylock, (pthread_mutex_t*) )                                                                \
    X (int, pthread_mutex_timedlock, (pthread_mutex_t*, const struct timespec*) )                                      \
    X (int, pthread_mutex_clocklock, (pthread_mutex_t*, clockid_t, const struct timespec*) )                           \
    X (int, pthread_mutex_unlock, (pthread_mutex_t*) )                                                                 \
    X (int, pthread_rwlock_rdlock, (pthread_rwlock_t*) )                                                               \
    X (int, pthread_rwlock_wrlock, (pthread_rwlock_t*) )                                                               \
    X (int, pthread_rwlock_tryrdlock, (pthread_rwlock_t*) )                                                            \
    X (int, pthread_rwlock_trywrlock, (pthread_rwlock_t*) )                                                            \
    X (int, pthread_rwlock_timedrdlock, (pthread_rwlock_t*, const struct timespec*) )                                  \
    X (int, pthread_rwlock_timedwrlock, (pthread_rwlock_t*, const struct timespec*) )                                  \
    X (int, pthread_rwlock_clockrdlock, (pthread_rwlock_t*, clockid_t, const struct timespec*) )                       \
    X (int, pthread_rwlock_clockwrlock, (pthread_rwlock_t*, clockid_t, const struct timespec*) )                       \
    X (int, pthread_spin_lock, (pthread_spinlock_t*) )                                                                 \
    X (int, pthread_spin_trylock, (pthread_spinlock_t*) )                                                              \
    X (int, pthread_cond_wait, (pthread_cond_t*, pthread_mutex_t*) )                                                   \
    X (int, pthread_cond_timedwait, (pthread_cond_t*, pthread_mutex_t*, const struct timespec*) )                      \
    X (int, pthread_cond_clockwait, (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) )           \
    X (int, pthread_cond_signal, (pthread_cond_t*) )                                                                   \
    X (int, pthread_cond_broadcast, (pthread_cond_t*) )                                                                \
    X (int, sem_wait, (sem_t*) )                                                                                       \
    X (int, sem_trywait, (sem_t*) )                                                                                    \
    X (int, sem_timedwait, (sem_t*, const struct timespec*) )                                                          \
    X (int, sem_clockwait, (sem_t*, clockid_t, const struct timespec*) )                                               \
    X (int, sem_post, (sem_t*) )                                                                                       \
    X (long, syscall, (long, long, long, long, long, long, long) )                                                     \
    X (int, nanosleep, (const struct timespec*, struct timespec*) )                                                    \
    X (int, clock_nanosleep, (clockid_t, int, const struct timespec*, struct timespec*) )                              \
    X (int, usleep, (useconds_t))                                                                                      \
    X (unsigned, sleep, (unsigned) )                                                                                   \
    X (int, sched_yield, ())                                                                                           \
    X (int, poll, (struct pollfd*, nfds_t, int) )                                                                      \
    X (int, open, (const char*, int, mode_t))                                                                          \
    X (int, open64, (const char*, int, mode_t))                                                                        \
    X (int, openat, (int, const char*, int, mode_t))                                                                   \
    X (int, openat64, (int, const char*, int, mode_t))                                                                 \
    X (int, __open_2, (const char*, int) )                                                                             \
    X (int, __open64_2, (const char*, int) )                                                                           \
    X (int, creat, (const char*, mode_t))                                                                              \
    X (int, close, (int) )                                                                                             \
    X (ssize_t, read, (int, void*, size_t))                                                                            \
    X (ssize_t, write, (int, const void*, size_t))                                                                     \
    X (ssize_t, pread, (int, void*, size_t, off_t))                                                                    \
    X (ssize_t, pwrite, (int, const void*, size_t, off_t))                                                             \
    X (ssize_t, pread64, (int, void*, size_t, off64_t))                                                                \
    X (ssize_t, pwrite64, (int, const void*, size_t, off64_t))                                                         \
    X (ssize_t, readv, (int, const struct iovec*, int) )                                                               \
    X (ssize_t, writev, (int, const struct iovec*, int) )                                                              \
    X (ssize_t, __read_chk, (int, void*, size_t, size_t))                                                              \
    X (off_t, lseek, (int, off_t, int) )                                                                               \
    X (off64_t, lseek64, (int, off64_t, int) )                                                                         \
    X (int, fsync, (int) )                                                                                             \
    X (int, fdatasync, (int) )                                                                                         \
    X (int, ftruncate, (int, off_t))                                                                                   \
    X (int, stat, (const char*, struct stat*) )                                                                        \
    X (int, lstat, (const char*, struct stat*) )                                                                       \
    X (int, fstat, (int, struct stat*) )                                                                               \
    X (int, stat64, (const char*, struct stat64*) )                                                                    \
    X (int, lstat64, (const char*, struct stat64*) )                                                                   \
    X (int, fstat64, (int, struct stat64*) )                                                                           \
    X (int, fstatat, (int, const char*, struct stat*, int) )                                                           \
    X (int, access, (const char*, int) )                                                                               \
    X (int, unlink, (const char*) )                                                                                    \
    X (int, rename, (const char*, const char*) )                                                                       \
    X (int, mkdir, (const char*, mode_t))                                                                              \
    X (DIR*, opendir, (const char*) )                                                                                  \
    X (FILE*, fopen, (const char*, const char*) )                                                                      \
    X (FILE*, fopen64, (const char*, const char*) )                                                                    \
    X (int, fclose, (FILE*) )                                                                                          \
    X (size_t, fread, (void*, size_t, size_t, FILE*) )                                                                 \
    X (size_t, fwrite, (const void*, size_t, size_t, FILE*) )                                                          \
    X (int, fflush, (FILE*) )

// Turns a list entry into a pointer member with the function's own name, so X (int, close, (int))
// becomes int (*close) (int) = nullptr. One list yields both the members and the code that fills
// them, which keeps the two in step.
#define ORLUNE_POINTER(ret, name, params) ret (*name) params = nullptr;
struct RealFunctions
{
    ORLUNE_TRAPPED (ORLUNE_POINTER)
    std::atomic<bool> ready { false };
};
#undef ORLUNE_POINTER

// Its initialisers are all constants, so it is ready before any constructor runs and no later
// start-up step resets pointers that an early caller has resolved.
RealFunctions realFns;

// The single way to reach the real functions. The acquire load pairs with the release store below,
// so a thread that sees ready as true also sees every pointer filled in.
RealFunctions& fns()
{
    auto& f = realFns;
    if (!f.ready.load (std::memory_order_acquire))
    {
// RTLD_NEXT starts the search after the object that contains this code. A plain lookup by name
// could find the executable's own wrapper, which would then call itself without end.
#define ORLUNE_RESOLVE(ret, name, params) f.name = reinterpret_cast<ret (*) params> (dlsym (RTLD_NEXT, #name));
        ORLUNE_TRAPPED (ORLUNE_RESOLVE)
#undef ORLUNE_RESOLVE
        f.ready.store (true, std::memory_order_release);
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
    // noteObject() clears this after the first object. The ranges are gathered here once, so they
    // cover the libraries that are already loaded at this point of start-up.
    bool first = true;
    dl_iterate_phdr (noteObject, &first);
}

// Serves as both question and answer: path goes in as the text to look for and comes back as the
// library's full path. A base of zero means not found.
struct Found
{
    std::string path;
    std::uintptr_t base = 0;
};

// The test for a zero base makes the first match win. The walk still visits the remaining objects,
// but they no longer change the result.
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

namespace orlune::rt
{

// Builds the table of the plug-in's own functions and returns how many were found. Zero means the
// library is not loaded, its file is unusable, or no function name matched. The library must be
// loaded first, since its base address comes from the running process while its symbols come from
// the file on disk.
int watchOwnCode (const std::string& libraryPathPart, const char* const* namePieces, int numPieces)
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
    // The section table has to lie wholly within the bytes read. With a table offset of 9000 and
    // 30 headers of 64 bytes, the file must hold at least 10920 bytes. An offset of zero means
    // there are no section headers to read.
    if (eh->e_shoff == 0 || eh->e_shoff + (size_t) eh->e_shnum * sizeof (Elf64_Shdr) > elf.size())
        return 0;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*> (elf.data() + eh->e_shoff);
    std::vector<Range> found;
    for (int i = 0; i < eh->e_shnum; ++i)
    {
        // Only the full symbol table will do, because the dynamic one lists just the exported and
        // imported names. sh_link is the index of the string table that holds the names, so it is
        // checked before it is used as an index.
        if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum)
            continue;
        const auto& strtab = sh[sh[i].sh_link];
        if (sh[i].sh_offset + sh[i].sh_size > elf.size() || strtab.sh_offset + strtab.sh_size > elf.size())
            continue;
        const auto* syms = reinterpret_cast<const Elf64_Sym*> (elf.data() + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof (Elf64_Sym);
        for (size_t k = 0; k < count; ++k)
        {
            // Data symbols, functions without a size (such as imported ones) and names outside the
            // string table are passed over. A range of zero length could never contain an address.
            if (ELF64_ST_TYPE (syms[k].st_info) != STT_FUNC || syms[k].st_size == 0 ||
                syms[k].st_name >= strtab.sh_size)
                continue;
            const char* name = elf.data() + strtab.sh_offset + syms[k].st_name;
            // The pieces are compared with the symbol as stored in the file, so for C++ functions
            // they have to match the mangled spelling.
            for (int p = 0; p < numPieces; ++p)
                if (std::strstr (name, namePieces[p]) != nullptr)
                {
                    // Symbol values in a shared library are relative to its load address. With a
                    // base of 0x7f0000000000, a function at 0x1200 of size 0x40 covers
                    // 0x7f0000001200 up to, but not including, 0x7f0000001240.
                    found.push_back ({ f.base + syms[k].st_value, f.base + syms[k].st_value + syms[k].st_size });
                    // One matching piece is enough. Going on would add the same function again for
                    // each further piece.
                    break;
                }
        }
    }
    // isOwnCode() does a binary search by start address and gives wrong answers on an unsorted
    // table.
    std::sort (found.begin(), found.end(), [] (const Range& a, const Range& b) { return a.start < b.start; });
    ownCode = std::move (found);
    // Stays false when nothing matched, for instance in a library whose symbol table was stripped.
    // note() then falls back on the order of mutex locks.
    haveOwnCode = !ownCode.empty();
    return (int) ownCode.size();
}

// Opens a window on the calling thread only. The state is wiped first and the flag set last, so
// nothing from an earlier window carries over.
void arm() noexcept
{
    auto& s = state;
    s = ThreadState {};
    s.armed = true;
}

namespace
{
// The values are given by position, so this order has to match the order of the fields in Counts.
// totals() relies on the same order.
Counts countsOf (const std::uint64_t (&c)[numKinds])
{
    return { c[allocation], c[release], c[lock], c[systemCall] };
}
} // namespace

// Closes the window opened by arm() on this thread. Call it once for each arm(): the counts are
// left in place, so a second call would add the same window to the totals again.
Window disarm()
{
    auto& s = state;
    // Has to come before anything else here, since building the report strings below allocates and
    // would otherwise be counted as part of the window.
    s.armed = false;
    // The outer lock is the wrapper's only when it was held around all the rest.
    if (s.firstMutex != nullptr && (s.firstDepth != 0 || !s.firstReleasedLast))
    {
        // Reached when the first mutex is still held at the end or another mutex was released
        // after it. It did not enclose the rest, so it is charged to the plug-in. Its trace is
        // used only if no other plug-in call left one.
        s.counts[plugin][lock] += s.firstLocks;
        if (s.offence.what == nullptr)
            s.offence = s.firstTrace;
    }
    else
        s.counts[framework][lock] += s.firstLocks;
    Window w;
    // Read only after the set-aside lock has been assigned. For a window with outer mutex A and
    // inner mutex B, properly nested, this gives one lock for the plug-in (B) and one for the
    // framework (A).
    w.plugin = countsOf (s.counts[plugin]);
    w.framework = countsOf (s.counts[framework]);
    w.host = countsOf (s.counts[host]);
    if (w.plugin.total() > 0)
        w.firstOffence = describe (s.offence);
    // Tests the trace and not the total, because framework locks are counted without one. A window
    // whose only framework calls were locks leaves firstFramework untouched.
    if (s.frameworkOffence.what != nullptr)
        w.firstFramework = describe (s.frameworkOffence);
    // Several threads may close windows at the same moment; the atomic additions keep each sum
    // correct without a lock.
    for (int a = 0; a < numAskers; ++a)
        for (int k = 0; k < numKinds; ++k)
            totalCounts[a][k] += s.counts[a][k];
    return w;
}

// Covers closed windows only; a window that is still open shows up after its disarm(). The values
// are loaded one by one, so with other threads closing windows they need not all belong to the
// same instant.
Window totals()
{
    Window w;
    // Indexed by Asker, so the order must be plugin, framework, host.
    Counts* out[] = { &w.plugin, &w.framework, &w.host };
    for (int a = 0; a < numAskers; ++a)
        *out[a] = { totalCounts[a][allocation], totalCounts[a][release], totalCounts[a][lock],
                    totalCounts[a][systemCall] };
    return w;
}

} // namespace orlune::rt

// A macro because the address has to be taken in the wrapper itself. Inside a helper function,
// level 0 would be the helper's return address, which lies in the validator, and note() would
// count every call as the host's.
#define ORLUNE_HERE __builtin_return_address (0)

// These stand in for the C library's own functions, whose declarations are
// the library's (some only in headers we do not include, some nowhere).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wmissing-prototypes"
#endif

extern "C"
{
    // Goes straight to glibc's allocator and not through fns(), so it already works while dlsym is
    // still resolving the other functions. The other allocation wrappers follow the same pattern.
    void* malloc (size_t n)
    {
        note (allocation, "malloc", ORLUNE_HERE);
        return __libc_malloc (n);
    }
    void* calloc (size_t n, size_t size)
    {
        note (allocation, "calloc", ORLUNE_HERE);
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t n)
    {
        note (allocation, "realloc", ORLUNE_HERE);
        return __libc_realloc (p, n);
    }
    void* reallocarray (void* p, size_t n, size_t size)
    {
        note (allocation, "reallocarray", ORLUNE_HERE);
        // Catches a product that does not fit in size_t. With 64 bits, 2^60 elements of 16 bytes
        // would wrap to 0 and shrink the block; here the call returns null and leaves the old
        // block as it was. The test for zero avoids dividing by it.
        if (size != 0 && n > (size_t) -1 / size)
            return nullptr;
        return __libc_realloc (p, n * size);
    }
    void free (void* p)
    {
        // Freeing null releases nothing, so it is not counted against anyone.
        if (p != nullptr)
            note (release, "free", ORLUNE_HERE);
        __libc_free (p);
    }
    void* memalign (size_t alignment, size_t n)
    {
        note (allocation, "memalign", ORLUNE_HERE);
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (size_t alignment, size_t n)
    {
        note (allocation, "aligned_alloc", ORLUNE_HERE);
        // The block comes from the same glibc allocator as the others, so the free() wrapper can
        // release it in the usual way.
        return __libc_memalign (alignment, n);
    }
    void* valloc (size_t n)
    {
        note (allocation, "valloc", ORLUNE_HERE);
        return __libc_valloc (n);
    }
    void* pvalloc (size_t n)
    {
        note (allocation, "pvalloc", ORLUNE_HERE);
        return __libc_pvalloc (n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        note (allocation, "posix_memalign", ORLUNE_HERE);
        void* p = __libc_memalign (alignment, n);
        // The error is handed back as the return value, and *out is written only on success, so a
        // caller's pointer keeps its old value when the allocation fails.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    // Passes the mutex on to note(), which needs its address to recognise the matching unlock
    // later.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        note (lock, "pthread_mutex_lock", ORLUNE_HERE, m);
        return fns().pthread_mutex_lock (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // Reported before the real call, so an attempt counts as a lock whether or not it gets the
        // mutex.
        note (lock, "pthread_mutex_trylock", ORLUNE_HERE, m);
        return fns().pthread_mutex_trylock (m);
    }
    int pthread_mutex_unlock (pthread_mutex_t* m)
    {
        // Reported while the mutex is still held. noteUnlock() keeps track of order only and adds
        // nothing to the lock count.
        noteUnlock (m, ORLUNE_HERE);
        return fns().pthread_mutex_unlock (m);
    }

// The rest are counted alike: one kind each, forwarded unchanged.
#define ORLUNE_FORWARD(kind, ret, name, params, args)                                                                  \
    ret name params                                                                                                    \
    {                                                                                                                  \
        note (kind, #name, ORLUNE_HERE);                                                                               \
        return fns().name args;                                                                                        \
    }

    // Condition variables and semaphores count as locks too, and so do the calls that only wake
    // others, such as pthread_cond_signal and sem_post. No mutex is passed to note() from here, so
    // none of these can become the window's first mutex.
    ORLUNE_FORWARD (lock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
    ORLUNE_FORWARD (lock, int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec* t),
                    (m, c, t))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_clockrdlock,
                    (pthread_rwlock_t * l, clockid_t c, const struct timespec* t), (l, c, t))
    ORLUNE_FORWARD (lock, int, pthread_rwlock_clockwrlock,
                    (pthread_rwlock_t * l, clockid_t c, const struct timespec* t), (l, c, t))
    ORLUNE_FORWARD (lock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
    ORLUNE_FORWARD (lock, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
    ORLUNE_FORWARD (lock, int, pthread_cond_timedwait,
                    (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
    ORLUNE_FORWARD (lock, int, pthread_cond_clockwait,
                    (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
    ORLUNE_FORWARD (lock, int, pthread_cond_signal, (pthread_cond_t * c), (c))
    ORLUNE_FORWARD (lock, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
    ORLUNE_FORWARD (lock, int, sem_wait, (sem_t * s), (s))
    ORLUNE_FORWARD (lock, int, sem_trywait, (sem_t * s), (s))
    ORLUNE_FORWARD (lock, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
    ORLUNE_FORWARD (lock, int, sem_clockwait, (sem_t * s, clockid_t c, const struct timespec* t), (s, c, t))
    ORLUNE_FORWARD (lock, int, sem_post, (sem_t * s), (s))

    ORLUNE_FORWARD (systemCall, int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
    ORLUNE_FORWARD (systemCall, int, clock_nanosleep,
                    (clockid_t c, int f, const struct timespec* t, struct timespec* r), (c, f, t, r))
    ORLUNE_FORWARD (systemCall, int, usleep, (useconds_t u), (u))
    ORLUNE_FORWARD (systemCall, unsigned, sleep, (unsigned s), (s))
    ORLUNE_FORWARD (systemCall, int, sched_yield, (), ())
    ORLUNE_FORWARD (systemCall, int, poll, (struct pollfd * p, nfds_t n, int t), (p, n, t))
    ORLUNE_FORWARD (systemCall, int, __open_2, (const char* p, int f), (p, f))
    ORLUNE_FORWARD (systemCall, int, __open64_2, (const char* p, int f), (p, f))
    ORLUNE_FORWARD (systemCall, int, creat, (const char* p, mode_t m), (p, m))
    ORLUNE_FORWARD (systemCall, int, close, (int fd), (fd))
    ORLUNE_FORWARD (systemCall, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
    ORLUNE_FORWARD (systemCall, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
    ORLUNE_FORWARD (systemCall, ssize_t, pread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))
    ORLUNE_FORWARD (systemCall, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))
    ORLUNE_FORWARD (systemCall, ssize_t, pread64, (int fd, void* b, size_t n, off64_t o), (fd, b, n, o))
    ORLUNE_FORWARD (systemCall, ssize_t, pwrite64, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o))
    ORLUNE_FORWARD (systemCall, ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
    ORLUNE_FORWARD (systemCall, ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
    ORLUNE_FORWARD (systemCall, ssize_t, __read_chk, (int fd, void* b, size_t n, size_t l), (fd, b, n, l))
    ORLUNE_FORWARD (systemCall, off_t, lseek, (int fd, off_t o, int w), (fd, o, w))
    ORLUNE_FORWARD (systemCall, off64_t, lseek64, (int fd, off64_t o, int w), (fd, o, w))
    ORLUNE_FORWARD (systemCall, int, fsync, (int fd), (fd))
    ORLUNE_FORWARD (systemCall, int, fdatasync, (int fd), (fd))
    ORLUNE_FORWARD (systemCall, int, ftruncate, (int fd, off_t l), (fd, l))
    ORLUNE_FORWARD (systemCall, int, stat, (const char* p, struct stat* s), (p, s))
    ORLUNE_FORWARD (systemCall, int, lstat, (const char* p, struct stat* s), (p, s))
    ORLUNE_FORWARD (systemCall, int, fstat, (int fd, struct stat* s), (fd, s))
    ORLUNE_FORWARD (systemCall, int, stat64, (const char* p, struct stat64* s), (p, s))
    ORLUNE_FORWARD (systemCall, int, lstat64, (const char* p, struct stat64* s), (p, s))
    ORLUNE_FORWARD (systemCall, int, fstat64, (int fd, struct stat64* s), (fd, s))
    ORLUNE_FORWARD (systemCall, int, fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f))
    ORLUNE_FORWARD (systemCall, int, access, (const char* p, int m), (p, m))
    ORLUNE_FORWARD (systemCall, int, unlink, (const char* p), (p))
    ORLUNE_FORWARD (systemCall, int, rename, (const char* a, const char* b), (a, b))
    ORLUNE_FORWARD (systemCall, int, mkdir, (const char* p, mode_t m), (p, m))
    ORLUNE_FORWARD (systemCall, DIR*, opendir, (const char* p), (p))
    ORLUNE_FORWARD (systemCall, FILE*, fopen, (const char* p, const char* m), (p, m))
    ORLUNE_FORWARD (systemCall, FILE*, fopen64, (const char* p, const char* m), (p, m))
    ORLUNE_FORWARD (systemCall, int, fclose, (FILE * f), (f))
    ORLUNE_FORWARD (systemCall, size_t, fread, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
    ORLUNE_FORWARD (systemCall, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
    ORLUNE_FORWARD (systemCall, int, fflush, (FILE * f), (f))
#undef ORLUNE_FORWARD

    // Variadic: the mode is there only with O_CREAT or O_TMPFILE.
    static mode_t modeArgument (int flags, va_list args)
    {
        // O_TMPFILE is made up of several bits and shares one with O_DIRECTORY, so all of them
        // have to be present. Testing for any bit would make a plain O_DIRECTORY open read an
        // argument that was not passed. O_WRONLY | O_CREAT with 0644 gives 0644, while O_RDONLY
        // gives 0.
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (args, int) : 0;
    }
    int open (const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const mode_t mode = modeArgument (flags, args);
        va_end (args);
        note (systemCall, "open", ORLUNE_HERE);
        // The mode is passed on in every case; when the flags create no file it is 0 and has no
        // effect.
        return fns().open (path, flags, mode);
    }
    int open64 (const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const mode_t mode = modeArgument (flags, args);
        va_end (args);
        note (systemCall, "open64", ORLUNE_HERE);
        return fns().open64 (path, flags, mode);
    }
    int openat (int dir, const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const mode_t mode = modeArgument (flags, args);
        va_end (args);
        note (systemCall, "openat", ORLUNE_HERE);
        return fns().openat (dir, path, flags, mode);
    }
    int openat64 (int dir, const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const mode_t mode = modeArgument (flags, args);
        va_end (args);
        note (systemCall, "openat64", ORLUNE_HERE);
        return fns().openat64 (dir, path, flags, mode);
    }

    // Futex waits and wakes (std::atomic::wait, JUCE's WaitableEvent when
    // built on them) and any other raw system call.
    long syscall (long number, ...)
    {
        va_list args;
        va_start (args, number);
        // Linux system calls take at most six arguments, and the number alone does not tell how
        // many the caller gave. All six are read and forwarded, and the kernel uses those that
        // belong to the call.
        long a[6];
        for (auto& x : a)
            x = va_arg (args, long);
        va_end (args);
        // Futex calls get their own label, so a trace shows waiting or waking at a glance. They
        // are still counted as system calls and not as locks.
        note (systemCall, number == SYS_futex ? "syscall(futex)" : "syscall", ORLUNE_HERE);
        return fns().syscall (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}
