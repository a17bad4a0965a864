/*
 * Runs the message loop by hand from a test until a condition holds. All the waits end in the
 * first dispatchUntil, which sleeps 1 ms when the queue is empty and gives up silently after ten
 * seconds.
 */
#include "MessageDispatch.h"

#include <juce_events/juce_events.h>

#include <thread>

namespace juce::detail
{
// The framework's own step of its Linux dispatch loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace orlune::test
{
double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void dispatchUntil (const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    while (!done() && Clock::now() < deadline)
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void dispatchUntil (const std::atomic<bool>& done)
{
    dispatchUntil ([&] { return done.load(); });
}

// The ten-second limit applies here too: 15000 ms would end after about 10 s.
void dispatchFor (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);
    dispatchUntil ([&] { return Clock::now() >= end; });
}

// Messages already posted are ahead of this one, so they have been dispatched once it runs.
void drain()
{
    std::atomic<bool> drained { false };
    juce::MessageManager::callAsync ([&] { drained = true; });
    dispatchUntil (drained);
}
} // namespace orlune::test
