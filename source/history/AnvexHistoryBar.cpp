/*
 * Connects five buttons to an AnvexHistory and paints them. A click calls one operation on the
 * history and then refresh(), which reads the two stacks and the active slot back; the timer runs
 * the same refresh(), so what the buttons show is derived in one place. All five share one Look,
 * attached in the constructor and detached in the destructor. resized() leaves the separator's
 * position for paint().
 */
#include "history/AnvexHistoryBar.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace pv
{

void AnvexHistoryBar::Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    // Inset by half a pixel on each side: a button 26 wide gives 0.5 to 25.5. The jmax keeps the
    // size from going negative when a button has no width.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, (float) button.getWidth() - 1.0f),
                                    juce::jmax (0.0f, (float) button.getHeight() - 1.0f));
    juce::Colour colour = ui::C::panel;
    // The toggle state is tested first, so the active slot stays orange while hovered or pressed.
    if (button.getToggleState())
        colour = ui::C::orange;
    else if (down)
        colour = ui::C::panelHi.brighter (0.2f);
    else if (highlighted)
        colour = ui::C::panelHi;
    g.setColour (colour);
    g.fillRoundedRectangle (r, 4.0f);
}

void AnvexHistoryBar::Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (ui::font (11.0f, true));
    if (button.getToggleState())
        g.setColour (ui::C::dark);
    else if (!button.isEnabled()) // also false when a parent is disabled
        g.setColour (ui::C::textDim.withAlpha ((juce::uint8) 0x80));
    else
        g.setColour (ui::C::text);
    // The last argument lets a caption too long for a shrunken button end in an ellipsis.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

AnvexHistoryBar::AnvexHistoryBar (AnvexHistory& historyToDrive) : history (historyToDrive)
{
    slotButtons[0].setButtonText ("A");
    slotButtons[1].setButtonText ("B");
    for (auto* b : { &undoButton, &redoButton, &slotButtons[0], &slotButtons[1], &copyButton })
    {
        addAndMakeVisible (*b);
        b->setLookAndFeel (&look);
    }

    undoButton.setTooltip ("Undo the last change (Cmd/Ctrl+Z)");
    redoButton.setTooltip ("Redo (Cmd/Ctrl+Shift+Z)");
    slotButtons[0].setTooltip ("Compare: settings A");
    slotButtons[1].setTooltip ("Compare: settings B");
    copyButton.setTooltip ("Copy the settings you hear now into the other slot");

    undoButton.onClick = [this]
    {
        history.undo();
        refresh();
    };
    redoButton.onClick = [this]
    {
        history.redo();
        refresh();
    };
    // i is captured by value, so each button keeps its own slot number after the loop has ended.
    for (int i = 0; i < (int) slotButtons.size(); ++i)
        slotButtons[(size_t) i].onClick = [this, i]
        {
            history.selectSlot (i);
            refresh();
        };
    copyButton.onClick = [this]
    {
        history.copyToOtherSlot();
        refresh();
    };

    // Refreshed once by hand, since the timer's first call comes only after refreshMs.
    refresh();
    startTimer (refreshMs);
}

AnvexHistoryBar::~AnvexHistoryBar()
{
    for (auto* b : { &undoButton, &redoButton, &slotButtons[0], &slotButtons[1], &copyButton })
        b->setLookAndFeel (nullptr);
}

void AnvexHistoryBar::refresh()
{
    undoButton.setEnabled (!history.undoStack.empty());
    redoButton.setEnabled (!history.redoStack.empty());
    // Without dontSendNotification a changed state would count as a click and run onClick, which
    // selects a slot and comes back here.
    for (int i = 0; i < (int) slotButtons.size(); ++i)
        slotButtons[(size_t) i].setToggleState (i == history.activeSlot, juce::dontSendNotification);

    // The caption gives the direction of the copy, from the active slot to the other.
    const juce::String copyText = history.activeSlot == 0 ? "A>B" : "B>A";
    if (copyButton.getButtonText() != copyText)
    {
        copyButton.setButtonText (copyText);
        copyButton.repaint();
    }
}

void AnvexHistoryBar::timerCallback()
{
    refresh();
}

void AnvexHistoryBar::resized()
{
    // Sizes shrink with the bar below its natural width, never grow above it.
    const float s = juce::jmin (1.0f, (float) getWidth() / (float) naturalWidth);
    // Half the natural width, 107, makes s 0.5 and a 46 pixel button 23 wide.
    const auto scaled = [s] (float v) { return juce::roundToInt (v * s); };

    auto area = getLocalBounds().reduced (3);
    undoButton.setBounds (area.removeFromLeft (scaled (46.0f)));
    area.removeFromLeft (2);
    redoButton.setBounds (area.removeFromLeft (scaled (46.0f)));
    area.removeFromLeft (scaled (5.0f));
    separatorX = area.getX();
    area.removeFromLeft (scaled (6.0f));
    slotButtons[0].setBounds (area.removeFromLeft (scaled (26.0f)));
    area.removeFromLeft (2);
    slotButtons[1].setBounds (area.removeFromLeft (scaled (26.0f)));
    area.removeFromLeft (scaled (4.0f));
    // Copy takes whatever is left, which absorbs the rounding: at 214 wide, 208 inside the margins
    // less 163 used leaves 45.
    copyButton.setBounds (area);
}

void AnvexHistoryBar::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (ui::C::dark.withAlpha ((juce::uint8) 0xd9));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 6.0f);
    g.setColour (ui::C::chromeLo);
    g.fillRect (separatorX, 5, 1, h - 10);
}

} // namespace pv
