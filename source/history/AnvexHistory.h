#pragma once

#include "history/HistoryTick.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <vector>

namespace pv
{

// Undo/redo and the A/B compare slots over every host parameter of a processor.
//
// A snapshot is every parameter's normalised value, in host order. A change made
// on the message thread (a knob, a typed value, a loaded chain) becomes one undo
// step once it has settled: the process's 100 ms history tick commits it on
// the third tick that finds no gesture open and no newer change. Changes from
// other threads (host automation on the audio thread, a state restore) never
// make a step; they only raise an atomic flag, and the next quiet tick takes
// the new values as the starting point instead.
//
// Threads: everything runs on the message thread except parameterValueChanged
// (any thread; off the message thread it only touches changedElsewhere), the
// setting of resetRequested (any thread) and stopTimer (any thread).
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
    // [any thread] Leaves the commit tick: once it returns, no tick is running
    // for this history and none will start, so what the tick reads may go.
    void stopTimer();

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
    void commitIfSettled();
    static void pushBounded (Stack& stack, const Snapshot& snapshot);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnvexHistory)
};

} // namespace pv
