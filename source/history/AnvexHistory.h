#pragma once

#include "history/HistoryTick.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace pv
{

// Undo/redo and the A/B compare slots over every host parameter of a processor.
//
// A snapshot is every parameter's normalised value, in host order. A change made
// on the message thread (a knob, a typed value, a loaded chain) becomes one undo
// step once it has settled: the process's 100 ms history tick commits it on
// the third tick that finds no gesture open and no newer change. The history
// joins the tick only while it has something to settle (a change, once the
// window asks; a reset), so an idle instance wakes nothing. Changes from other threads (host
// automation on the audio thread, a state restore) never make a step; they
// only store the value in atomics, and the history takes them as its new
// starting point the next time it is used.
//
// Threads: everything runs on the message thread except parameterValueChanged
// (any thread; off the message thread it only touches the atomics),
// requestReset (any thread) and stopTimer (any thread).
class AnvexHistory : public juce::AudioProcessorParameter::Listener, private HistoryTick::Client
{
public:
    using Snapshot = std::vector<float>;
    using Stack = std::deque<Snapshot>;

    static constexpr size_t maxSteps = 100;
    static constexpr int tickMs = HistoryTick::periodMs;

    explicit AnvexHistory (juce::AudioProcessor& processor);
    ~AnvexHistory() override;

    // [message thread] every operation below.
    Snapshot capture() const;
    void commit();
    void step (Stack& from, Stack& to);
    void apply (const Snapshot& snapshot);
    void selectSlot (int index);
    void copyToOtherSlot();
    void doReset();

    // The undo and redo actions of the bar and the editor's keys: a change still
    // waiting for its quiet period is committed first, so it is undone at once
    // and a redo after it finds nothing to redo.
    void undo();
    void redo();

    // [any thread] listener callbacks.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    // [message thread] One step of the commit tick.
    void timerCallback();
    // [any thread] Leaves the commit tick for good: once it returns, no tick
    // is running for this history and none will start, so what the tick reads
    // may go.
    void stopTimer();
    // [any thread] The current values become the new starting point, with no
    // undo steps and empty slots (done on the next tick).
    void requestReset();
    // [message thread, outside the audio callback] A change waiting to settle
    // joins the tick here: the window calls it on its own tick, and every
    // operation above commits what is waiting first anyway.
    void joinTickIfWanted();

    std::vector<juce::AudioProcessorParameter*> parameters;
    Stack undoStack;
    Stack redoStack;
    Snapshot committed;
    std::vector<Snapshot> slots;
    int activeSlot = 0;
    bool pending = false;
    bool applying = false;
    int gestureDepth = 0;
    int quietTicks = 0;
    std::atomic<bool> changedElsewhere { false };
    std::atomic<bool> resetRequested { false };

private:
    void tick() override { timerCallback(); }
    void wantTicks();
    // [message thread] What other threads set becomes the starting point.
    void takeChangesFromElsewhere();
    // Per parameter, the last value another thread gave and whether it is new.
    std::unique_ptr<std::atomic<float>[]> elsewhereValues;
    std::unique_ptr<std::atomic<bool>[]> elsewhereChanged;
    std::atomic<bool> left { false };
    std::atomic<bool> tickWanted { false };
    void commitIfSettled();
    static void pushBounded (Stack& stack, const Snapshot& snapshot);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnvexHistory)
};

} // namespace pv
