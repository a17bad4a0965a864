#pragma once

#include <memory>

namespace pv
{
// Keeps the framework's message thread waiting between two of its messages
// for as long as it lives, when it is made on another thread while that one
// dispatches. Hosts destroy instances on threads of their own (JUCE's LV2
// wrapper even runs a message thread of its own beside the host's), and a
// timer stopped on another thread may still be in its callback there, unless
// the message thread is held while it stops.
//
// It never deadlocks: on the message thread, or on a thread that already
// holds the message manager's lock, or with no message manager at all, it
// does nothing; a message thread that does not answer within maxWaitMs is
// not dispatching (none of its timers can run meanwhile either), and the
// hold gives up on it, leaving a late answer with nothing to wait for.
class MessageThreadHold
{
public:
    static constexpr int maxWaitMs = 1000;

    MessageThreadHold();
    ~MessageThreadHold();

    // [the thread that made it] True while the message thread is held.
    bool isHolding() const noexcept { return holding; }

    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    bool holding = false;
};
} // namespace pv
