// The bar of UNDO, REDO, A, B and copy over a real processor's history. Clicks
// go through the framework's mouse dispatch on a headless window; the
// history's own timer is stopped so every commit happens where the test says.
#include "history/AnvexHistoryBar.h"

#include "FxPlugin/PluginProcessor.h"
#include "support/HeadlessWindow.h"
#include "support/Offscreen.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{

// Hosts the bar at its natural size of 214 by 26, so that clicks reach its buttons the way real
// mouse events do.
struct BarWindow : HeadlessWindow
{
    explicit BarWindow (pv::AnvexHistory& history) : bar (history)
    {
        addAndMakeVisible (bar);
        bar.setBounds (0, 0, 214, 26);
        open (214, 26);
    }

    void click (juce::Button& b)
    {
        // The bar sits at the window's origin, so a button's bounds inside the bar serve as window
        // coordinates too.
        const auto p = b.getBounds().toFloat().getCentre();
        pause();
        press (p);
        release (p);
    }

    pv::AnvexHistoryBar bar;
};

// Member order matters: the history reference needs the processor, the window needs the history,
// and the bar reference needs the window. Destruction runs the other way, so the bar is gone
// before the history it shows.
class HistoryBar : public ::testing::Test
{
protected:
    HistoryBar() { history.stopTimer(); }

    juce::RangedAudioParameter& drive() { return *proc.apvts.getParameter ("fxM_dist_drive"); }
    // Takes the host's 0 to 1 value, not the plain one. The change stays pending in the history
    // until enough ticks have passed or an action such as UNDO or a slot switch commits it.
    void turnDrive (float normalised) { drive().setValueNotifyingHost (normalised); }
    void tick (int n)
    {
        for (int i = 0; i < n; ++i)
            history.timerCallback();
    }

    PulsanvexFxProcessor proc;
    pv::AnvexHistory& history = proc.history;
    BarWindow window { history };
    pv::AnvexHistoryBar& bar = window.bar;
};

TEST_F (HistoryBar, NewHistoryShowsNothingToUndoOrRedoWithALit)
{
    EXPECT_FALSE (bar.undoButton.isEnabled());
    EXPECT_FALSE (bar.redoButton.isEnabled());
    EXPECT_TRUE (bar.slotButtons[0].getToggleState());
    EXPECT_FALSE (bar.slotButtons[1].getToggleState());
    EXPECT_EQ (bar.copyButton.getButtonText(), "A>B");

    EXPECT_EQ (bar.undoButton.getTooltip(), "Undo the last change (Cmd/Ctrl+Z)");
    EXPECT_EQ (bar.redoButton.getTooltip(), "Redo (Cmd/Ctrl+Shift+Z)");
    EXPECT_EQ (bar.slotButtons[0].getTooltip(), "Compare: settings A");
    EXPECT_EQ (bar.slotButtons[1].getTooltip(), "Compare: settings B");
    EXPECT_EQ (bar.copyButton.getTooltip(), "Copy the settings you hear now into the other slot");
}

// Two separate clocks are at work: the history's ticks commit the change, and the bar's own 200 ms
// timer shows it. The test steps each by hand to prove that neither does the other's job.
TEST_F (HistoryBar, ACommittedChangeEnablesUndoOnTheNextRefreshTickWithoutAClick)
{
    EXPECT_TRUE (bar.isTimerRunning());
    EXPECT_EQ (bar.getTimerInterval(), 200);

    turnDrive (0.8f);
    tick (3); // the history commits on its third quiet tick
    ASSERT_EQ (history.undoStack.size(), 1u);
    EXPECT_FALSE (bar.undoButton.isEnabled()) << "nothing is shown before the bar's own tick";

    bar.timerCallback();
    EXPECT_TRUE (bar.undoButton.isEnabled());
    EXPECT_FALSE (bar.redoButton.isEnabled());
}

TEST_F (HistoryBar, UndoClickedDuringTheQuietPeriodUndoesAtOnceAndEnablesRedo)
{
    // An earlier step, so UNDO is enabled when the next change is made.
    turnDrive (0.6f);
    tick (3);
    bar.refresh();
    ASSERT_TRUE (bar.undoButton.isEnabled());

    turnDrive (0.8f);
    // One tick is too few to commit, so 0.8 is still pending when UNDO is clicked. The click
    // commits it and steps back to 0.6; the earlier step to 0.6 remains, which keeps UNDO enabled.
    tick (1);
    window.click (bar.undoButton);
    EXPECT_FLOAT_EQ (drive().getValue(), 0.6f) << "only the change still settling is undone";
    // No refresh is called here, so the click itself must bring the buttons up to date.
    EXPECT_TRUE (bar.undoButton.isEnabled());
    EXPECT_TRUE (bar.redoButton.isEnabled());

    window.click (bar.redoButton);
    EXPECT_FLOAT_EQ (drive().getValue(), 0.8f);
    EXPECT_FALSE (bar.redoButton.isEnabled());
}

TEST_F (HistoryBar, DisabledUndoIgnoresClicks)
{
    turnDrive (0.8f);
    tick (3);
    bar.refresh();
    window.click (bar.undoButton); // back to the start: nothing left to undo
    ASSERT_FALSE (bar.undoButton.isEnabled());
    const auto redoDepth = history.redoStack.size();

    // The redo depth is the witness: an undo that got through the disabled button could move a
    // step onto that stack.
    window.click (bar.undoButton);
    EXPECT_EQ (history.redoStack.size(), redoDepth);
    EXPECT_TRUE (bar.redoButton.isEnabled());
}

TEST_F (HistoryBar, SlotButtonsSwitchAndLightTheSlotBeingHeard)
{
    window.click (bar.slotButtons[1]);
    EXPECT_EQ (history.activeSlot, 1);
    EXPECT_FALSE (bar.slotButtons[0].getToggleState());
    EXPECT_TRUE (bar.slotButtons[1].getToggleState());
    EXPECT_EQ (bar.copyButton.getButtonText(), "B>A");

    // Clicking the lit slot again changes nothing, not even its light.
    const auto undoDepth = history.undoStack.size();
    window.click (bar.slotButtons[1]);
    EXPECT_EQ (history.activeSlot, 1);
    EXPECT_TRUE (bar.slotButtons[1].getToggleState());
    EXPECT_EQ (history.undoStack.size(), undoDepth);

    // B now differs from A: going back to A is an undo step.
    turnDrive (0.9f);
    // The drive change is still pending and A still holds the old value, so the switch has to
    // commit the change and then record itself as a step.
    window.click (bar.slotButtons[0]);
    EXPECT_EQ (history.activeSlot, 0);
    EXPECT_TRUE (bar.slotButtons[0].getToggleState());
    EXPECT_EQ (bar.copyButton.getButtonText(), "A>B");
    EXPECT_TRUE (bar.undoButton.isEnabled());
}

// No tick runs between the change and the click, so the copy must take the live values, pending
// change included, rather than the last committed ones. The slot being heard stays A.
TEST_F (HistoryBar, CopyPutsWhatIsHeardIntoTheOtherSlot)
{
    turnDrive (0.3f);
    window.click (bar.copyButton);
    ASSERT_EQ (history.slots[1].size(), history.parameters.size());
    EXPECT_EQ (history.slots[1], history.capture());
    EXPECT_EQ (history.activeSlot, 0);
}

TEST_F (HistoryBar, ChangesMadeElsewhereShowOnTheNextTick)
{
    // Goes straight to the history, past the bar. The bar is not told of it and finds out only by
    // polling on its timer, hence the stale light on the next line.
    history.selectSlot (1);
    EXPECT_FALSE (bar.slotButtons[1].getToggleState());
    bar.timerCallback();
    EXPECT_TRUE (bar.slotButtons[1].getToggleState());
    EXPECT_EQ (bar.copyButton.getButtonText(), "B>A");
}

// ------------------------------------------------------------------ layout

struct Rect
{
    // Only the horizontal part varies; every button is expected at y 3 with height 20, leaving 3
    // px above and below in a 26 px bar.
    int x, w;
};

TEST_F (HistoryBar, LaysOutAtItsNaturalWidthAndShrinksInProportionBelowIt)
{
    // In each case the copy button ends 3 px short of the right edge: 166 + 45 = 211 of 214, 118 +
    // 29 = 147 of 150, 37 + 0 = 37 of 40, and 166 + 131 = 297 of 300. The 2 px gaps inside each
    // pair do not shrink.
    const struct
    {
        int width;
        Rect undo, redo;
        int separator;
        Rect a, b, copy;
    } cases[] = {
        { 214, { 3, 46 }, { 51, 46 }, 102, { 108, 26 }, { 136, 26 }, { 166, 45 } },
        // s = 150/214: 32, 2, 32, 4 | 4, 18, 2, 18, 3, copy takes the rest
        { 150, { 3, 32 }, { 37, 32 }, 73, { 77, 18 }, { 97, 18 }, { 118, 29 } },
        // So narrow that the copy button is left with nothing.
        { 40, { 3, 9 }, { 14, 9 }, 24, { 25, 5 }, { 32, 5 }, { 37, 0 } },
        // Wider than natural: nothing grows but the copy button.
        { 300, { 3, 46 }, { 51, 46 }, 102, { 108, 26 }, { 136, 26 }, { 166, 131 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        bar.setBounds (0, 0, c.width, 26);
        const auto expectAt = [] (const juce::Button& b, Rect r)
        { EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (r.x, 3, r.w, 20)) << b.getButtonText(); };
        expectAt (bar.undoButton, c.undo);
        expectAt (bar.redoButton, c.redo);
        EXPECT_EQ (bar.separatorX, c.separator);
        expectAt (bar.slotButtons[0], c.a);
        expectAt (bar.slotButtons[1], c.b);
        expectAt (bar.copyButton, c.copy);
    }
}

// ------------------------------------------------------------------ drawing

TEST_F (HistoryBar, DrawsADarkRoundedStripWithASeparatorAndTheLitSlotInOrange)
{
    const auto image = renderOnWhite (bar);
    keepSnapshot (image, "history-bar");

    // Dark at alpha 0xd9 over white.
    const auto expectedBackground = juce::Colours::white.overlaidWith (pv::ui::C::dark.withAlpha ((juce::uint8) 0xd9));
    // Bare strip: x 100 lies between the end of REDO at 97 and the separator at 102, and y 2 is
    // above the buttons.
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 2), expectedBackground)) << image.getPixelAt (100, 2).toString();
    // The rounded corners leave the very corner pixel nearly white.
    EXPECT_GT (image.getPixelAt (0, 0).getBrightness(), 0.8f);

    // The separator: one column, 5 px short of the top and bottom.
    const auto separator = juce::Colours::white.overlaidWith (pv::ui::C::chromeLo);
    EXPECT_TRUE (sameColour (image.getPixelAt (102, 13), separator)) << image.getPixelAt (102, 13).toString();
    // Row 5 is the separator's first and row 4 is already background; column 103 shows that it is
    // one pixel wide.
    EXPECT_TRUE (sameColour (image.getPixelAt (102, 5), separator));
    EXPECT_FALSE (sameColour (image.getPixelAt (102, 4), separator));
    EXPECT_FALSE (sameColour (image.getPixelAt (103, 13), separator));

    // A is lit orange; B is a light key.
    EXPECT_TRUE (sameColour (image.getPixelAt (111, 13), pv::ui::C::orange)) << image.getPixelAt (111, 13).toString();
    // Both samples lie 3 px inside their key's left edge, 108 + 3 and 136 + 3, to stay clear of
    // the centred letter.
    EXPECT_TRUE (sameColour (image.getPixelAt (139, 13), pv::ui::C::panel)) << image.getPixelAt (139, 13).toString();
}

// Hover and press are passed straight to the look, so no mouse is needed. The cases fix the
// precedence: lit beats pressed, and pressed beats hover. The red handed in as the background
// colour must not appear, since the look picks its own.
TEST (HistoryBarLook, KeyColourFollowsLitPressedAndHoverStates)
{
    pv::AnvexHistoryBar::Look look;
    juce::TextButton button ("B");
    button.setBounds (0, 0, 26, 20);

    const struct
    {
        bool lit, hover, down;
        juce::Colour expected;
    } cases[] = {
        { false, false, false, pv::ui::C::panel },
        { false, true, false, pv::ui::C::panelHi },
        { false, true, true, juce::Colour (0xffe7eaed) },
        { true, true, true, pv::ui::C::orange },
    };
    for (const auto& c : cases)
    {
        button.setToggleState (c.lit, juce::dontSendNotification);
        const auto image = drawOnWhite (
            26, 20,
            [&] (juce::Graphics& g) { look.drawButtonBackground (g, button, juce::Colours::red, c.hover, c.down); });
        EXPECT_TRUE (sameColour (image.getPixelAt (13, 10), c.expected)) << image.getPixelAt (13, 10).toString();
        // No outline: the edge of the key is its own colour, fading into the corner.
        EXPECT_TRUE (sameColour (image.getPixelAt (13, 1), c.expected));
    }
}

TEST (HistoryBarLook, DisabledKeyCaptionIsFaded)
{
    pv::AnvexHistoryBar::Look look;
    juce::TextButton button ("UNDO");
    button.setBounds (0, 0, 46, 20);
    // Draws the caption alone on white and returns its darkest pixel. Starting from 1.0, which is
    // white, only the caption can lower the result, and taking the minimum keeps soft glyph edges
    // from counting.
    const auto darkestCaption = [&]
    {
        const auto image =
            drawOnWhite (46, 20, [&] (juce::Graphics& g) { look.drawButtonText (g, button, false, false); });
        float darkest = 1.0f;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 46; ++x)
                darkest = juce::jmin (darkest, image.getPixelAt (x, y).getBrightness());
        return darkest;
    };
    const float enabled = darkestCaption();
    button.setEnabled (false);
    const float disabled = darkestCaption();
    // The two limits leave a gap between 0.25 and 0.5, so a caption that is barely lighter when
    // disabled does not pass as faded.
    EXPECT_LT (enabled, 0.25f);
    EXPECT_GT (disabled, 0.5f);
}

} // namespace
