#pragma once

#include <cstdint>
#include <string>

namespace orlune::rt
{

// What one armed window saw on its own thread, from the plug-in's side (its
// library and the runtimes it calls). The validator replaces malloc,
// free and the pthread locking calls for the whole process (the plug-in's
// library binds to them like to any other), but counts only on a thread that
// is armed, and only between arm() and disarm().
struct Window
{
    std::uint64_t allocations = 0; // malloc, calloc, realloc, operator new, aligned forms
    std::uint64_t frees = 0;
    std::uint64_t locks = 0;        // mutex, rwlock, condition and semaphore waits outside the wrapper's lock
    std::uint64_t wrapperLocks = 0; // the callback lock JUCE's wrappers hold around processBlock
    // Done by the validator's own hosting code (JUCE's host classes): reported, not held against the plug-in.
    std::uint64_t hostLocks = 0, hostAllocations = 0;
    std::uint64_t wrapperAllocations = 0; // by JUCE's wrapper outside processBlock
    std::string firstOffence;             // "malloc at lib+0x..." of the first allocation or lock, for the report
};

// JUCE's plug-in wrappers take the processor's callback lock around every
// processBlock and lock parameter listener lists while they apply the host's
// changes (framework code, uncontended). With watchFunctions() those count as
// wrapperLocks; only what happens inside processBlock itself is held against
// the plug-in.
void arm() noexcept;

// Narrows what counts to calls made inside the functions of a loaded library
// whose mangled names start with symbolPrefix (read from the library's own
// symbol table): the plug-in's processBlock, not the wrapper around it.
// Returns how many functions were found; with none, every call from the
// plug-in's side counts.
int watchFunctions (const std::string& libraryPathPart, const std::string& symbolPrefix);
Window disarm();

// Totals over every window so far, for the summary test.
Window totals();

} // namespace orlune::rt
