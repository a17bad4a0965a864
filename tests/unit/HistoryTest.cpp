// Undo/redo and the A/B slots, driven tick by tick: the fixture stops the
// history's own timer and calls its callback by hand, so every commit happens
// exactly where the test says.
#include "FxPlugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

class History : public ::testing::Test
{
protected:
    History() { h.stopTimer(); }

    juce::RangedAudioParameter& param (const char* id) { return *proc.apvts.getParameter (id); }
    float plain (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void set (const char* id, float plainValue)
    {
        param (id).setValueNotifyingHost (param (id).convertTo0to1 (plainValue));
    }
    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            h.timerCallback();
    }
    // A knob turned and left alone long enough to become an undo step.
    void settle (const char* id, float plainValue)
    {
        set (id, plainValue);
        tick (3);
    }

    PulsanvexFxProcessor proc;
    pv::AnvexHistory& h = proc.history;
};

// A value written back through a skewed range may come back one rounding step
// away from the snapshot; that is the same setting.
void expectSameSettings (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << "parameter " << i;
}

// Counts the complete gestures a host would see on one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }
    int values = 0, begins = 0, ends = 0;
};

TEST_F (History, NewInstanceStartsWithDelayAndReverbOnAndNothingToUndo)
{
    tick (5);
    EXPECT_TRUE (h.undoStack.empty());
    h.undo();
    EXPECT_NEAR (plain ("fxM_dly_on"), 1.0f, 1.0e-4f);
    EXPECT_NEAR (plain ("fxM_rev_on"), 1.0f, 1.0e-4f);
    EXPECT_EQ (h.committed, h.capture());
    EXPECT_EQ (h.parameters.size(), 61u);
}

TEST_F (History, LongDragIsOneUndoStepCommittedOnTheThirdQuietTickAfterRelease)
{
    auto& drive = param ("fxM_dist_drive");
    const float before = drive.getValue();

    drive.beginChangeGesture();
    for (int i = 1; i <= 30; ++i) // three seconds of dragging at one tick per step
    {
        drive.setValueNotifyingHost ((float) i / 40.0f);
        tick();
    }
    tick (10); // held still, mouse still down
    EXPECT_TRUE (h.undoStack.empty());
    drive.endChangeGesture();

    tick (2);
    EXPECT_TRUE (h.undoStack.empty()) << "committed before 200 ms had passed";
    tick();
    ASSERT_EQ (h.undoStack.size(), 1u);
    EXPECT_FALSE (h.pending);

    h.undo();
    EXPECT_EQ (drive.getValue(), before);
    EXPECT_EQ (h.redoStack.size(), 1u);
    h.redo();
    EXPECT_EQ (drive.getValue(), 30.0f / 40.0f);
}

TEST_F (History, ChangeTakenBackBeforeItsCommitLeavesNoStep)
{
    const float before = plain ("fxM_rev_mix");
    set ("fxM_rev_mix", 0.9f);
    tick();
    set ("fxM_rev_mix", before);
    tick (5);
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_FALSE (h.pending);
}

TEST_F (History, KeepsTheLatestHundredSteps)
{
    for (int i = 1; i <= 101; ++i)
        settle ("fxM_util_gain", -24.0f + 0.25f * (float) i);
    EXPECT_EQ (h.undoStack.size(), 100u);

    for (int i = 0; i < 100; ++i)
        h.undo();
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_NEAR (plain ("fxM_util_gain"), -23.75f, 1.0e-4f) << "the first change is past the limit and stays";
    EXPECT_EQ (h.redoStack.size(), 100u);
    h.undo();
    EXPECT_NEAR (plain ("fxM_util_gain"), -23.75f, 1.0e-4f);
}

TEST_F (History, UndoDuringTheQuietPeriodCommitsTheChangeAndStepsOverIt)
{
    set ("fxM_util_gain", 6.0f);
    tick();
    h.undo();
    EXPECT_NEAR (plain ("fxM_util_gain"), 0.0f, 1.0e-4f);
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_EQ (h.redoStack.size(), 1u);
    EXPECT_FALSE (h.pending);
}

TEST_F (History, UndoWithNothingToUndoChangesNothing)
{
    const auto before = h.capture();
    h.undo();
    h.redo();
    EXPECT_EQ (h.capture(), before);
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_TRUE (h.redoStack.empty());
}

TEST_F (History, NewChangeClearsWhatCouldBeRedone)
{
    settle ("fxM_util_gain", 6.0f);
    h.undo();
    ASSERT_EQ (h.redoStack.size(), 1u);

    set ("fxM_util_pan", 0.5f); // still in its quiet period
    h.redo();
    EXPECT_NEAR (plain ("fxM_util_gain"), 0.0f, 1.0e-4f);
    EXPECT_NEAR (plain ("fxM_util_pan"), 0.5f, 1.0e-4f);
    EXPECT_TRUE (h.redoStack.empty());
    EXPECT_EQ (h.undoStack.size(), 1u);
}

TEST_F (History, FirstUseOfSlotBChangesNothingAudible)
{
    const auto heard = h.capture();
    h.selectSlot (1);
    EXPECT_EQ (h.activeSlot, 1);
    EXPECT_EQ (h.capture(), heard);
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_EQ (h.slots[0], heard);
    EXPECT_TRUE (h.slots[1].empty());
}

TEST_F (History, SwitchingToASlotThatSoundsDifferentIsOneUndoStep)
{
    h.selectSlot (1);
    const auto a = h.capture();
    set ("fxM_util_gain", 6.0f); // pending when the switch comes
    h.selectSlot (0);

    EXPECT_EQ (h.activeSlot, 0);
    expectSameSettings (h.capture(), a);
    EXPECT_EQ (h.undoStack.size(), 2u) << "the knob's own step, then the switch";
    EXPECT_EQ (h.slots[1][(size_t) proc.registry->indexOf ("fxM_util_gain")],
               param ("fxM_util_gain").convertTo0to1 (6.0f));

    h.undo(); // back to what was heard before the switch
    EXPECT_NEAR (plain ("fxM_util_gain"), 6.0f, 1.0e-4f);
    EXPECT_EQ (h.activeSlot, 0);
    h.undo();
    EXPECT_NEAR (plain ("fxM_util_gain"), 0.0f, 1.0e-4f);
}

TEST_F (History, SelectingTheSlotAlreadyHeardDoesNothing)
{
    set ("fxM_util_gain", 6.0f);
    h.selectSlot (0);
    EXPECT_TRUE (h.pending) << "not even the pending change is committed";
    EXPECT_TRUE (h.undoStack.empty());
    EXPECT_TRUE (h.slots[0].empty());

    h.selectSlot (5); // past the last slot means the last slot
    EXPECT_EQ (h.activeSlot, 1);
}

TEST_F (History, CopyToTheOtherSlotMakesTheSwitchInaudible)
{
    settle ("fxM_util_gain", 6.0f);
    h.copyToOtherSlot();
    const auto steps = h.undoStack.size();
    h.selectSlot (1);
    EXPECT_NEAR (plain ("fxM_util_gain"), 6.0f, 1.0e-4f);
    EXPECT_EQ (h.undoStack.size(), steps);
}

TEST_F (History, HistoryWritesNeverLookLikeUserChanges)
{
    GestureCounter gain, pan;
    param ("fxM_util_gain").addListener (&gain);
    param ("fxM_util_pan").addListener (&pan);

    settle ("fxM_util_gain", 6.0f);
    const int valuesBefore = gain.values;
    h.undo();
    EXPECT_FALSE (h.pending);
    h.redo();
    EXPECT_FALSE (h.pending);
    h.selectSlot (1);
    h.copyToOtherSlot();
    set ("fxM_util_gain", -6.0f);
    tick (3);
    h.selectSlot (0);
    EXPECT_FALSE (h.pending);
    tick (5);
    EXPECT_EQ (h.undoStack.size(), 3u); // two knob changes and the switch back

    // Every parameter the history moved reached the host as one whole gesture;
    // parameters already at their value were left alone.
    EXPECT_EQ (gain.begins, 3);
    EXPECT_EQ (gain.ends, 3);
    EXPECT_EQ (gain.values - valuesBefore, 4);
    EXPECT_EQ (pan.begins, 0);
    EXPECT_EQ (pan.values, 0);

    param ("fxM_util_gain").removeListener (&gain);
    param ("fxM_util_pan").removeListener (&pan);
}

TEST_F (History, AutomationFromAnotherThreadIsANewStartingPointNotAStep)
{
    settle ("fxM_util_gain", 6.0f);
    std::thread host (
        [this]
        {
            param ("fxM_util_pan").beginChangeGesture(); // gestures off the message thread are ignored
            set ("fxM_util_pan", -0.5f);
            param ("fxM_util_pan").endChangeGesture();
        });
    host.join();
    EXPECT_FALSE (h.pending);
    EXPECT_EQ (h.gestureDepth, 0);
    EXPECT_TRUE (h.changedElsewhere.load());

    tick (5);
    EXPECT_EQ (h.undoStack.size(), 1u);
    EXPECT_EQ (h.committed, h.capture());

    // Undoing the next change lands on the automated value, not before it.
    settle ("fxM_util_width", 1.5f);
    h.undo();
    EXPECT_NEAR (plain ("fxM_util_pan"), -0.5f, 1.0e-4f);
    EXPECT_NEAR (plain ("fxM_util_gain"), 6.0f, 1.0e-4f);
}

// Host automation that keeps running on the audio thread while the user turns
// knobs, undoes, redoes and switches slots, as a host's wrapper delivers it
// (values and their callbacks, no gestures): the audio thread only ever raises
// the flag, and once it stops its value is the starting point, not a step.
TEST_F (History, AutomationRunningThroughUndoRedoAndSlotSwitchesLeavesTheHistoryConsistent)
{
    std::atomic<bool> stop { false };
    std::atomic<int> moves { 0 };
    std::thread audio (
        [&]
        {
            auto& pan = param ("fxM_util_pan");
            for (int i = 0; !stop.load(); ++i)
            {
                pan.setValueNotifyingHost ((float) (i % 101) / 100.0f);
                ++moves;
                std::this_thread::yield();
            }
        });
    // Every step of the user's waits for more automation, so the two overlap
    // all the way through however the threads are scheduled.
    auto automationMoves = [&, seen = 0]() mutable
    {
        while (moves.load() == seen)
            std::this_thread::yield();
        seen = moves.load();
    };
    for (int i = 0; i < 60; ++i)
    {
        automationMoves();
        settle ("fxM_util_gain", (float) (i % 13) - 6.0f);
        if (i % 3 == 0)
            h.undo();
        if (i % 5 == 0)
            h.redo();
        if (i % 7 == 0)
            h.selectSlot ((i / 7) % 2);
    }
    stop = true;
    audio.join();
    EXPECT_LE (h.undoStack.size(), pv::AnvexHistory::maxSteps);

    tick();
    EXPECT_FALSE (h.pending);
    EXPECT_EQ (h.committed, h.capture()) << "the automated value is the new starting point";
    const auto steps = h.undoStack.size();
    tick (5);
    EXPECT_EQ (h.undoStack.size(), steps) << "automation is never a step";

    // The next change undoes to exactly what automation left behind.
    const auto before = h.capture();
    settle ("fxM_util_width", 1.5f);
    h.undo();
    expectSameSettings (h.capture(), before);
}

TEST_F (History, SnapshotOfAnotherLengthIsAppliedOverTheCommonPart)
{
    const auto before = h.capture();
    h.apply ({ 1.0f - before[0] });
    auto expected = before;
    expected[0] = 1.0f - before[0];
    EXPECT_EQ (h.capture(), expected);

    auto longer = before;
    longer.push_back (0.5f);
    h.apply (longer);
    EXPECT_EQ (h.capture(), before);
    EXPECT_EQ (h.committed, before);
    EXPECT_FALSE (h.pending);
}

class HistoryReset : public History
{
protected:
    std::string savedState()
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block.toString().toStdString();
    }
    void makeHistory()
    {
        settle ("fxM_util_gain", 6.0f);
        settle ("fxM_util_gain", 3.0f);
        h.undo();
        h.selectSlot (1);
        h.copyToOtherSlot();
        ASSERT_FALSE (h.undoStack.empty());
        ASSERT_FALSE (h.redoStack.empty());
    }
    void expectFresh()
    {
        EXPECT_TRUE (h.undoStack.empty());
        EXPECT_TRUE (h.redoStack.empty());
        EXPECT_TRUE (h.slots[0].empty());
        EXPECT_TRUE (h.slots[1].empty());
        EXPECT_EQ (h.activeSlot, 1) << "a reset keeps the slot being heard";
        EXPECT_FALSE (h.pending);
        EXPECT_EQ (h.committed, h.capture());
    }
};

TEST_F (HistoryReset, StateLoadOnTheMessageThreadStartsAfresh)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    makeHistory();
    proc.setStateInformation (block.getData(), (int) block.getSize());
    expectFresh();
    tick (5);
    EXPECT_TRUE (h.undoStack.empty()) << "the restored values are the starting point, not a change";
}

TEST_F (HistoryReset, StateLoadOnAnotherThreadStartsAfreshOnTheNextTick)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    makeHistory();
    std::thread host ([&] { proc.setStateInformation (block.getData(), (int) block.getSize()); });
    host.join();
    EXPECT_FALSE (h.undoStack.empty()) << "the other thread leaves the history alone";
    tick();
    expectFresh();
    tick (5);
    EXPECT_TRUE (h.undoStack.empty());
}

} // namespace
