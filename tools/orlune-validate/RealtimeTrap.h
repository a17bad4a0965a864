#pragma once

#include <cstdint>
#include <string>

namespace orlune::rt
{

// What an audio thread must not do, by kind.
struct Counts
{
    std::uint64_t allocations = 0; // malloc, calloc, realloc, operator new (through malloc), aligned forms
    std::uint64_t frees = 0;       // free, operator delete
    std::uint64_t locks = 0;       // mutex, rwlock, spin lock, condition and semaphore calls, try and timed ones too
    std::uint64_t systemCalls = 0; // futex through syscall(), file I/O, sleeps, sched_yield, poll

    std::uint64_t total() const { return allocations + frees + locks + systemCalls; }
    Counts& operator+= (const Counts& o)
    {
        allocations += o.allocations;
        frees += o.frees;
        locks += o.locks;
        systemCalls += o.systemCalls;
        return *this;
    }
};

// What one armed window saw on its own thread. The validator replaces the
// allocation, locking, sleeping and file calls for the whole process (the
// plug-in's library binds to them like to any other), but counts only on a
// thread that is armed, and only between arm() and disarm(). Each call is
// put down to whoever asked, read from the call stack:
struct Window
{
    // The plug-in's own code (a function of ours anywhere on the stack: its
    // processBlock, the parameter listeners hosts reach through automation,
    // and whatever framework code those call). Held against the plug-in.
    Counts plugin;
    // JUCE's wrapper with none of our code on the stack: the callback lock
    // around processBlock, the parameter listener lists, its thread-local
    // storage on a new thread's first call. Reported.
    Counts framework;
    // The validator's own hosting code. Reported.
    Counts host;
    std::string firstOffence;   // "malloc <- lib:symbol+0x..." of the plug-in's first, for the report
    std::string firstFramework; // the framework's first that is no lock, likewise
};

void arm() noexcept;
Window disarm();

// Tells the trap which functions of a loaded library are the plug-in's own:
// those whose mangled names contain one of the given pieces (read from the
// library's symbol table). Returns how many were found; with none, everything
// on the plug-in's side counts as the plug-in's, except an outermost lock
// held around all the rest (the wrapper's callback lock).
int watchOwnCode (const std::string& libraryPathPart, const char* const* namePieces, int numPieces);

// Totals over every window so far.
Window totals();

} // namespace orlune::rt
