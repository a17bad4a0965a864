#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// This thread plays the message thread: the framework's dispatch loop can run
// only once per process, and these tests dispatch several times.
namespace orlune::test
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start);

// Dispatches until `done`, 10 s at most.
void dispatchUntil (const std::function<bool()>& done);
void dispatchUntil (const std::atomic<bool>& done);
void dispatchFor (int ms);
// Until what was posted before the call has run.
void drain();
} // namespace orlune::test
