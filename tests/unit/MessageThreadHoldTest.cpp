// The hold that keeps the message thread between two messages while another
// thread builds what the framework's timers would otherwise read half-made.
#include "FxPlugin/MessageThreadHold.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce::detail
{
// The framework's own step of its Linux dispatch loop; runDispatchLoop can
// run only once per process, these tests need to dispatch several times.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Dispatches on this (the message) thread until `done` is true, 10 s at most.
bool dispatchUntil (const std::atomic<bool>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return done.load();
}

void dispatchPending()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace

TEST (MessageThreadHold, KeepsADispatchingMessageThreadWaitingUntilItEnds)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    dispatchPending();
    std::atomic<bool> held { false }, ranDuringHold { false }, ran { false }, finished { false };
    std::thread builder (
        [&]
        {
            {
                const pv::MessageThreadHold hold;
                held = hold.isHolding();
                juce::MessageManager::callAsync ([&] { ran = true; });
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                ranDuringHold = ran.load();
            }
            finished = true;
        });
    const bool builderFinished = dispatchUntil (finished);
    const bool messageRan = dispatchUntil (ran);
    builder.join();
    ASSERT_TRUE (builderFinished);
    EXPECT_TRUE (held);
    EXPECT_FALSE (ranDuringHold) << "a message ran while the message thread was held";
    EXPECT_TRUE (messageRan) << "the message thread stayed held after the hold ended";
}

TEST (MessageThreadHold, GivesUpOnAMessageThreadThatDoesNotDispatchAndLeavesItFree)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    dispatchPending();
    bool held = true;
    std::thread builder (
        [&]
        {
            const pv::MessageThreadHold hold;
            held = hold.isHolding();
        });
    builder.join(); // this, the message thread, dispatches nothing meanwhile
    EXPECT_FALSE (held);

    // The hold's message arrives late: it must see the hold gone and return,
    // or the next message would never run.
    std::atomic<bool> ran { false };
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (dispatchUntil (ran));
}

TEST (MessageThreadHold, DoesNothingOnTheMessageThreadItself)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    dispatchPending();
    const pv::MessageThreadHold hold;
    EXPECT_FALSE (hold.isHolding());
    EXPECT_FALSE (juce::detail::dispatchNextMessageOnSystemQueue (true)) << "it posted a message to its own thread";
}
