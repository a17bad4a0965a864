#pragma once

#include <juce_events/juce_events.h>

namespace pv
{

// Whether the calling thread is the message thread, asked without the
// framework's isThisTheMessageThread(), which takes a lock: parameter
// callbacks ask it on the audio thread. False while no message manager
// exists.
inline bool onMessageThread() noexcept
{
    const auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

} // namespace pv

// Where a function's note promises the message thread, a debug build checks it.
#define ORLUNE_ASSERT_MESSAGE_THREAD() jassert (pv::onMessageThread())
