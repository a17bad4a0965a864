#include "history/AnvexHistory.h"

#include "ui/OnMessageThread.h"

#include <algorithm>

namespace pv
{

AnvexHistory::AnvexHistory (juce::AudioProcessor& processor)
{
    const auto& list = processor.getParameters();
    parameters.assign (list.begin(), list.end());
    for (auto* p : parameters)
        p->addListener (this);

    committed = capture();
    slots.assign (2, {});
    elsewhereValues = std::make_unique<std::atomic<float>[]> (parameters.size());
    elsewhereChanged = std::make_unique<std::atomic<bool>[]> (parameters.size());
}

AnvexHistory::~AnvexHistory()
{
    stopTimer();
    for (auto* p : parameters)
        p->removeListener (this);
}

void AnvexHistory::stopTimer()
{
    left = true;
    HistoryTick::remove (*this);
}

void AnvexHistory::wantTicks()
{
    if (left)
        return;
    HistoryTick::add (*this);
    // stopTimer ran meanwhile on another thread; no tick can have called us
    // in between, since ticks run on this thread or are waited for there.
    if (left)
        HistoryTick::remove (*this);
}

void AnvexHistory::requestReset()
{
    // Before joining the tick: a tick that finds nothing to do leaves it, and
    // must see this first.
    resetRequested = true;
    wantTicks();
}

void AnvexHistory::takeChangesFromElsewhere()
{
    if (!changedElsewhere.exchange (false, std::memory_order_acquire))
        return;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (elsewhereChanged[i].exchange (false, std::memory_order_acquire))
            committed[i] = elsewhereValues[i].load (std::memory_order_relaxed);
}

AnvexHistory::Snapshot AnvexHistory::capture() const
{
    Snapshot s;
    s.reserve (parameters.size());
    for (const auto* p : parameters)
        s.push_back (p->getValue());
    return s;
}

void AnvexHistory::pushBounded (Stack& stack, const Snapshot& snapshot)
{
    stack.push_back (snapshot);
    while (stack.size() > maxSteps)
        stack.pop_front();
}

void AnvexHistory::commit()
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    takeChangesFromElsewhere();
    pending = false;
    auto now = capture();
    // A change taken back before its commit leaves no step behind.
    if (now == committed)
        return;
    pushBounded (undoStack, committed);
    redoStack.clear();
    committed = std::move (now);
}

void AnvexHistory::commitIfSettled()
{
    if (pending && gestureDepth == 0)
        commit();
}

void AnvexHistory::step (Stack& from, Stack& to)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    if (from.empty())
        return;
    takeChangesFromElsewhere();
    pushBounded (to, committed);
    const auto target = std::move (from.back());
    from.pop_back();
    apply (target);
}

void AnvexHistory::undo()
{
    commitIfSettled();
    step (undoStack, redoStack);
}

void AnvexHistory::redo()
{
    commitIfSettled();
    step (redoStack, undoStack);
}

void AnvexHistory::apply (const Snapshot& snapshot)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    const bool wasApplying = applying;
    applying = true;
    const size_t n = std::min (snapshot.size(), parameters.size());
    for (size_t i = 0; i < n; ++i)
    {
        auto* p = parameters[i];
        // A NaN on either side counts as a change.
        if (!juce::exactlyEqual (p->getValue(), snapshot[i]))
        {
            // One whole gesture per parameter, so a host recording automation
            // records the jump.
            p->beginChangeGesture();
            p->setValueNotifyingHost (snapshot[i]);
            p->endChangeGesture();
        }
    }
    committed = capture();
    applying = wasApplying;
}

void AnvexHistory::selectSlot (int index)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    const int target = std::min (index, (int) slots.size() - 1);
    if (target == activeSlot || target < 0)
        return;

    commitIfSettled();
    takeChangesFromElsewhere();
    // The slot being left keeps exactly what is heard now, even a change still
    // held by an open gesture.
    slots[(size_t) activeSlot] = capture();
    activeSlot = target;

    const auto& wanted = slots[(size_t) target];
    // A slot used for the first time starts as a copy of what is heard now.
    if (wanted.empty() || wanted == committed)
        return;

    pushBounded (undoStack, committed);
    redoStack.clear();
    apply (wanted);
}

void AnvexHistory::copyToOtherSlot()
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    slots[(size_t) ((activeSlot + 1) % (int) slots.size())] = capture();
}

void AnvexHistory::doReset()
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    undoStack.clear();
    redoStack.clear();
    for (auto& s : slots)
        s.clear();
    pending = false;
    takeChangesFromElsewhere();
    committed = capture();
}

void AnvexHistory::parameterValueChanged (int index, float)
{
    // The thread is asked first: `applying` and the rest belong to the message
    // thread, and another thread reading them while an undo runs would race.
    // A change from elsewhere during an undo only re-bases the history once
    // more, which the undo itself ends with anyway.
    if (!onMessageThread())
    {
        // Host automation or a restore: only atomics, so the audio thread
        // neither allocates nor waits here. The value becomes the starting
        // point when the history is next used, so nothing needs waking.
        if (index >= 0 && (size_t) index < parameters.size())
        {
            // As the parameter holds it (snapped to its steps), which is
            // what a capture reads, not the value it was given.
            elsewhereValues[(size_t) index].store (parameters[(size_t) index]->getValue(), std::memory_order_relaxed);
            elsewhereChanged[(size_t) index].store (true, std::memory_order_release);
        }
        changedElsewhere.store (true, std::memory_order_release);
        return;
    }
    if (applying)
        return;
    pending = true;
    quietTicks = 0;
    // Not the tick itself: hosts that process on the message thread apply
    // their automation here, inside the audio callback, where nothing may
    // lock or wake a thread.
    tickWanted.store (true, std::memory_order_relaxed);
}

void AnvexHistory::joinTickIfWanted()
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    if (tickWanted.exchange (false, std::memory_order_relaxed))
        wantTicks();
}

void AnvexHistory::parameterGestureChanged (int, bool gestureIsStarting)
{
    if (!onMessageThread() || applying)
        return;
    gestureDepth = std::max (0, gestureDepth + (gestureIsStarting ? 1 : -1));
    quietTicks = 0;
}

void AnvexHistory::timerCallback()
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    if (resetRequested.exchange (false))
        doReset();
    // Values moved by the host: the new starting point, not an undo step.
    takeChangesFromElsewhere();

    if (pending && gestureDepth == 0 && quietTicks++ >= 2)
        commit();
    // Nothing left to settle: the tick is let go until the next change, so an
    // idle instance wakes nothing.
    if (!pending && !resetRequested)
        HistoryTick::remove (*this);
}

} // namespace pv
