#pragma once

#include "history/AnvexHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace pv
{

// The strip of UNDO, REDO, A, B and copy buttons in the window's header. It
// keeps no state of its own: after each of its clicks, and every 200 ms, it
// reads what to show from the history, so undo keys in the window or a state
// load by the host show up here without any callback.
//
// [message thread] everything.
class AnvexHistoryBar : public juce::Component, public juce::Timer
{
public:
    // Flat keys: grey, orange while lit, with a faded caption when disabled.
    class Look : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    };

    // The width the window gives the bar; narrower bars shrink in proportion.
    static constexpr int naturalWidth = 214;
    static constexpr int refreshMs = 200;

    explicit AnvexHistoryBar (AnvexHistory& historyToDrive);
    ~AnvexHistoryBar() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Brings the buttons in line with the history.
    void refresh();

    AnvexHistory& history;
    Look look;
    juce::TextButton undoButton { "UNDO" };
    juce::TextButton redoButton { "REDO" };
    std::array<juce::TextButton, 2> slotButtons;
    juce::TextButton copyButton { "A>B" };
    int separatorX = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnvexHistoryBar)
};

} // namespace pv
