#include "FxPlugin/MessageThreadHold.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pv
{
// Owned by the hold and by the message posted to the message thread, so a
// message delivered after the hold gave up still finds it.
struct MessageThreadHold::Shared
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;      // the message thread waits in our message
    bool abandoned = false; // the hold gave up, or is over
};

MessageThreadHold::MessageThreadHold()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return;

    shared = std::make_shared<Shared>();
    const bool posted = juce::MessageManager::callAsync (
        [s = shared]
        {
            std::unique_lock<std::mutex> guard (s->lock);
            if (s->abandoned)
                return;
            s->held = true;
            s->changed.notify_all();
            s->changed.wait (guard, [&] { return s->abandoned; });
        });

    std::unique_lock<std::mutex> guard (shared->lock);
    if (posted)
        shared->changed.wait_for (guard, std::chrono::milliseconds (maxWaitMs), [this] { return shared->held; });
    holding = shared->held;
    if (!holding)
        shared->abandoned = true;
}

MessageThreadHold::~MessageThreadHold()
{
    if (shared == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->abandoned = true;
    }
    shared->changed.notify_all();
}
} // namespace pv
