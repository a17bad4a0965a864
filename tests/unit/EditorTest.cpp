// The plug-in window over a real processor: where everything stands, what the
// header paints, the undo and redo keys, and what the file dialogs do with the
// file they return (their completion steps, called without a dialog).
#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"
#include "support/HeadlessWindow.h"
#include "support/LinkFolder.h"
#include "support/Offscreen.h"
#include "support/Process.h"
#include "ui/ControlFlow.h"
#include "ui/Controls.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace orlune::test;
using R = juce::Rectangle<int>;

namespace
{

// Each test gets a fresh processor with its real editor, and drives them by calling the editor's
// own callbacks directly instead of running a message loop. Declaration order matters here: editor
// is built with a reference to proc, so proc has to come first, which also means it is destroyed
// last.
class Editor : public ::testing::Test
{
protected:
    // Runs after both members are built. With the history's timer stopped, undo steps do not
    // settle on their own in the middle of a test; a test that needs a step closed calls commit()
    // itself.
    Editor() { proc.history.stopTimer(); }

    // Dereferences the lookup unchecked, so the id must be one the processor really has.
    juce::RangedAudioParameter& param (const char* id) { return *proc.apvts.getParameter (id); }
    // Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
    // expects a position from 0 to 1.
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    PulsanvexFxProcessor proc;
    PulsanvexFxEditor editor { proc };
};

// ------------------------------------------------------------------ layout

TEST_F (Editor, OpensAt1100By780AndResizesWithinItsLimits)
{
    EXPECT_EQ (editor.getWidth(), 1100);
    EXPECT_EQ (editor.getHeight(), 780);
    EXPECT_TRUE (editor.isResizable());
    auto* limits = editor.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 800);
    EXPECT_EQ (limits->getMinimumHeight(), 600);
    EXPECT_EQ (limits->getMaximumWidth(), 2000);
    EXPECT_EQ (limits->getMaximumHeight(), 1500);
    // The window's own timer ticks once a second; timerCallback, which other tests call by hand,
    // is its step.
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 1000);
}

// INPUT and OUTPUT: a knob as tall as the header strip, its caption beside it.
int headerKnobWidth (juce::Component* c)
{
    // The list holds plain components, so the cast also proves that the header entry is a knob.
    auto* knob = dynamic_cast<pv::ui::Knob*> (c);
    EXPECT_NE (knob, nullptr);
    // A function that returns a value cannot use ASSERT, so a failed cast gives 0 here instead of
    // dereferencing null. The 52 is the knob's square at the height of the strip; the caption's
    // width is added because it depends on the font.
    return knob == nullptr ? 0 : knob->captionWidth() + 52;
}

// The module switch stands 12 px inside the panel's right edge, as wide as
// its caption needs (at most 86); the drag handle runs from 4 px inside the
// left edge to 2 px short of the switch.
void expectTitleStrip (PulsanvexFxEditor& editor, int stage, int px, int py, int cw)
{
    auto& toggle = *editor.moduleControls[(size_t) stage][0];
    // With px = 8, cw = 356 and a caption wanting 86 or more, the switch runs from 8 + 356 - 12 -
    // 86 = 266 to 352. The handle runs from 12 with width 356 - 12 - 86 - 2 - 4 = 252, ending at
    // 264, two pixels before the switch.
    const int w = juce::jmin (86, pv::ui::flow::naturalWidth (toggle));
    EXPECT_EQ (toggle.getBounds(), R (px + cw - 12 - w, py + 1, w, 20));
    EXPECT_EQ (editor.handles[(size_t) stage].getBounds(), R (px + 4, py + 1, cw - 12 - w - 2 - 4, 22));
}

TEST_F (Editor, HeaderAndBottomStripStandWhereTheyBelongAtTheFirstSize)
{
    // An ASSERT, since the lines below index both entries and would read past the end of a shorter
    // list.
    ASSERT_EQ (editor.headerControls.size(), 2u);
    const int in = headerKnobWidth (editor.headerControls[0]), out = headerKnobWidth (editor.headerControls[1]);
    EXPECT_EQ (editor.headerControls[0]->getBounds(), R (806, 2, in, 52));
    EXPECT_EQ (editor.headerControls[1]->getBounds(), R (806 + in, 2, out, 52));
    // The button takes what the two knobs leave. Its right edge is 806 + 288 - 4 = 1090 whatever
    // the captions measure, because in and out cancel between its x and its width.
    EXPECT_EQ (editor.loadIrButton.getBounds(), R (806 + in + out + 4, 14, 288 - in - out - 8, 28));
    EXPECT_EQ (editor.historyBar.getBounds(), R (578, 15, 214, 26));

    // Gaps of 8 px run through the strip: Motion ends at 517, Duck spans 525 to 934, and the
    // buttons start at 942. The three buttons, 30 high and 35 apart, end at 742 + 30 = 772, level
    // with the bottom of both panels.
    EXPECT_EQ (editor.motionPanel->getBounds(), R (8, 672, 509, 100));
    EXPECT_EQ (editor.duckPanel->getBounds(), R (525, 672, 409, 100));
    EXPECT_EQ (editor.saveChainButton.getBounds(), R (942, 672, 150, 30));
    EXPECT_EQ (editor.loadChainButton.getBounds(), R (942, 707, 150, 30));
    EXPECT_EQ (editor.resetOrderButton.getBounds(), R (942, 742, 150, 30));

    ASSERT_EQ (editor.motionControls.size(), 4u);
    ASSERT_EQ (editor.duckControls.size(), 4u);
    // One row each, 64 high at y = 700, from 8 px inside the panel's left
    // edge to no further than 8 px inside its right edge, in list order.
    for (const auto& [list, left, right] :
         { std::tuple { &editor.motionControls, 16, 509 }, std::tuple { &editor.duckControls, 533, 926 } })
    {
        EXPECT_EQ (list->front()->getX(), left);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ ((*list)[i]->getY(), 700) << i;
            EXPECT_EQ ((*list)[i]->getHeight(), 64) << i;
            if (i > 0)
            {
                // Widths depend on the controls' contents, so this checks order and a minimum gap
                // rather than exact positions.
                EXPECT_GE ((*list)[i]->getX(), (*list)[i - 1]->getRight() + 4) << i;
            }
        }
        EXPECT_LE (list->back()->getRight(), right);
    }
}

TEST_F (Editor, ModulePanelsFillAThreeByThreeGridInProcessingOrder)
{
    // Columns are 356 + 8 = 364 apart and rows 192 + 8 = 200 apart. The order is still the
    // standard one, so stage s stands in place s: stage 5 is in column 5 % 3 = 2 and row 5 / 3 =
    // 1, at (736, 270).
    const int xs[] = { 8, 372, 736 }, ys[] = { 70, 270, 470 };
    for (int s = 0; s < pv::numStages; ++s)
    {
        SCOPED_TRACE (pv::stageNames[s]);
        const auto& panel = *editor.panels[(size_t) s];
        EXPECT_EQ (panel.title, pv::stageNames[s]);
        const int px = xs[s % 3], py = ys[s / 3];
        EXPECT_EQ (panel.getBounds(), R (px, py, 356, 192));
        EXPECT_EQ (editor.handles[(size_t) s].stage, s);

        const auto& controls = editor.moduleControls[(size_t) s];
        // Entry 0 is the switch and rowsOf reads entry 1, so at least two controls are needed
        // before going on.
        ASSERT_GE (controls.size(), 2u);
        EXPECT_NE (dynamic_cast<pv::ui::Toggle*> (controls[0]), nullptr) << "entry 0 is the module's switch";
        expectTitleStrip (editor, s, px, py, 356);

        // Five cells of 64 a row, 68 apart; a knob takes one cell, 78 high
        // (its square and its caption), a drop-down as many cells as its
        // longest entry needs. One row stands in the middle of the 160 px
        // below the title strip; two rows fill it; a panel of one row beside
        // one of two stands level with its neighbour's second row.
        const auto rowsOf = [&editor = editor] (int stage)
        {
            const auto& c = editor.moduleControls[(size_t) stage];
            // The last control sharing the y of the first one after the switch means a single row.
            // This relies on the list being laid out in order.
            return c.back()->getY() == c[1]->getY() ? 1 : 2;
        };
        const int rows = rowsOf (s);
        // s - s % 3 is the first stage of the grid row: for s = 7 it is 6, so stages 6, 7 and 8
        // are compared and the tallest decides for all three.
        const int rowsHere = juce::jmax (rowsOf (s - s % 3), rowsOf (s - s % 3 + 1), rowsOf (s - s % 3 + 2));
        // For py = 70 a single row starts at 70 + 27 + 41 = 138. With two rows the first starts at
        // 97 and the second 82 lower at 179, being 78 of height and a gap of 4; the second ends at
        // 257, exactly 160 below the title strip.
        const int top = rowsHere == 1 ? py + 27 + (160 - 78) / 2 : py + 27;
        if (rows < rowsHere)
        {
            EXPECT_EQ (controls[1]->getY(), top + 82) << "level with the row beside it";
        }
        for (size_t i = 1; i < controls.size(); ++i)
        {
            const auto b = controls[i]->getBounds();
            // Each control starts on a cell boundary counted from 8 px inside the panel, so the
            // remainder by 68 is 0 even after a drop-down that spans several cells.
            EXPECT_EQ ((b.getX() - px - 8) % 68, 0) << i;
            EXPECT_EQ (b.getHeight(), 78) << i;
            EXPECT_TRUE (b.getY() == top || b.getY() == top + 82) << i << " " << b.toString();
            if (auto* choice = dynamic_cast<pv::ui::Choice*> (controls[i]))
            {
                // As wide as its longest entry needs, within whole cells.
                EXPECT_EQ (b.getWidth(), choice->widthForLongestEntry()) << i;
            }
            else
                EXPECT_EQ (b.getWidth(), 64) << i;
        }
    }
    // The Compressor's drop-down and six knobs make two rows of about the
    // same length: the last four knobs start the second one.
    const auto& comp = editor.moduleControls[pv::stageCompressor];
    // The switch, the drop-down and six knobs. Entries 1 to 3 form the first row, and entries 4 to
    // 7 stand at x = 380, 448, 516 and 584 in the second.
    ASSERT_EQ (comp.size(), 8u);
    EXPECT_EQ (comp[3]->getY(), 470 + 27);
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ (comp[i]->getBounds(), R (372 + 8 + (int) (i - 4) * 68, 470 + 27 + 82, 64, 78)) << i;
}

TEST_F (Editor, EveryParameterHasExactlyOneControl)
{
    // 51 module parameters, Motion and Duck 8, input and output 2.
    EXPECT_EQ (editor.ownedControls.size(), 61u);
    // The total alone could hide a control that landed in the wrong list, so the module lists are
    // counted separately. Each module's switch is part of its list and counts as a parameter.
    size_t inPanels = 0;
    for (const auto& list : editor.moduleControls)
        inPanels += list.size();
    EXPECT_EQ (inPanels, 51u);

    // Mid/side shows right after the Utility switch.
    auto* ms = dynamic_cast<pv::ui::Choice*> (editor.moduleControls[pv::stageUtility][1]);
    ASSERT_NE (ms, nullptr);
    // One entry per step of the parameter, so that each of its values can be picked from the box.
    EXPECT_EQ (ms->box.getNumItems(), param ("fxM_util_ms").getNumSteps());
}

TEST_F (Editor, MinimumSizeGivesSmallerCells)
{
    // Three columns share the width less four gaps of 8: (800 - 32) / 3 = 256, just as (1100 - 32)
    // / 3 = 356 at the first size. The bottom strip keeps its height and starts 108 px above the
    // lower edge, at 492.
    editor.setSize (800, 600);
    EXPECT_EQ (editor.panels[0]->getBounds(), R (8, 70, 256, 132));
    EXPECT_EQ (editor.panels[8]->getBounds(), R (8 + 2 * 264, 70 + 2 * 140, 256, 132));
    EXPECT_EQ (editor.historyBar.getBounds(), R (278, 15, 214, 26));
    EXPECT_EQ (editor.saveChainButton.getBounds(), R (642, 492, 150, 30));
    // Two rows still fit: the Compressor's second row ends inside its panel.
    const auto& comp = editor.moduleControls[pv::stageCompressor];
    EXPECT_LE (comp[7]->getBottom(), editor.panels[pv::stageCompressor]->getBottom());
}

TEST_F (Editor, WiderWindowKeepsTheHeaderControlsOnTheRightEdge)
{
    // The distances from the right edge stay fixed: the knobs start at 1600 - 294 = 1306 and the
    // history bar at 1600 - 522 = 1078, the same offsets as 806 and 578 in a window 1100 wide.
    editor.setSize (1600, 900);
    const int in = headerKnobWidth (editor.headerControls[0]), out = headerKnobWidth (editor.headerControls[1]);
    EXPECT_EQ (editor.headerControls[0]->getBounds(), R (1306, 2, in, 52));
    EXPECT_EQ (editor.loadIrButton.getBounds(), R (1306 + in + out + 4, 14, 288 - in - out - 8, 28));
    EXPECT_EQ (editor.historyBar.getBounds(), R (1078, 15, 214, 26));
}

TEST_F (Editor, ReorderedChainMovesThePanelItsHandleAndItsSwitch)
{
    // Distortion dropped on Delay, through the handle's own callback.
    ASSERT_TRUE (editor.handles[pv::stageDistortion].onSwap);
    // Despite its name the callback does not exchange two modules. Stage 0 is taken out and put in
    // at place 4, while stages 1 to 4 each move up by one. Place 4 is row 1, column 1 of the grid,
    // hence (372, 270) below.
    editor.handles[pv::stageDistortion].onSwap (pv::stageDistortion, pv::stageDelay);
    EXPECT_EQ (pv::unpackOrder (proc.chain.order.load()), (pv::OrderList { 1, 2, 3, 4, 0, 5, 6, 7, 8 }));

    // Second row, second column.
    EXPECT_EQ (editor.panels[pv::stageDistortion]->getBounds(), R (372, 270, 356, 192));
    expectTitleStrip (editor, pv::stageDistortion, 372, 270, 356);
    // Frequency Shifter moved up into the first cell.
    EXPECT_EQ (editor.panels[pv::stageShifter]->getBounds(), R (8, 70, 356, 192));

    ASSERT_TRUE (editor.resetOrderButton.onClick);
    // Reset has to restore both the stored order and the layout, so the panel's bounds are checked
    // as well as the order.
    editor.resetOrderButton.onClick();
    EXPECT_EQ (proc.chain.order.load(), pv::standardOrder);
    EXPECT_EQ (editor.panels[pv::stageDistortion]->getBounds(), R (8, 70, 356, 192));
}

TEST_F (Editor, ButtonsCarryTheirTextsAndTooltips)
{
    EXPECT_EQ (editor.saveChainButton.getButtonText(), "SAVE CHAIN...");
    EXPECT_EQ (editor.saveChainButton.getTooltip(),
               "Save the whole rack (settings, order and reverb IR) to use again in any project.");
    EXPECT_EQ (editor.loadChainButton.getButtonText(), "LOAD CHAIN...");
    EXPECT_EQ (editor.loadChainButton.getTooltip(), "Load a saved rack.");
    EXPECT_EQ (editor.resetOrderButton.getButtonText(), "RESET ORDER");
    EXPECT_EQ (editor.resetOrderButton.getTooltip(), "Put the modules back in their standard order.");
    EXPECT_EQ (editor.loadIrButton.getButtonText(), "LOAD IR...");
    EXPECT_EQ (editor.motionPanel->title, "Motion  -  moves one knob for you");
    EXPECT_EQ (editor.duckPanel->title, "Duck  -  pump on the kick");
    EXPECT_EQ (editor.handles[3].getTooltip(),
               "Drag onto another module to change the order the sound goes through them.");
}

TEST_F (Editor, HandlesLieAboveThePanelsAndTheirControls)
{
    // In JUCE a higher child index lies further in front, and the front component gets the mouse.
    // A handle below a panel or a control would be covered by it and could not be dragged there.
    const int handle = editor.getIndexOfChildComponent (&editor.handles[0]);
    for (const auto& panel : editor.panels)
        EXPECT_LT (editor.getIndexOfChildComponent (panel.get()), handle);
    for (const auto& list : editor.moduleControls)
        for (auto* c : list)
            EXPECT_LT (editor.getIndexOfChildComponent (c), handle);
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.historyBar),
               editor.getIndexOfChildComponent (&editor.loadIrButton));
}

// ---------------------------------------------------------------- painting

juce::Image render (PulsanvexFxEditor& e)
{
    // Paints the editor with all its children into an image, so no window or display is needed.
    return drawOnWhite (e.getWidth(), e.getHeight(), [&e] (juce::Graphics& g) { e.paintEntireComponent (g, false); });
}

bool sameArea (const juce::Image& a, const juce::Image& b, R area)
{
    // Compares the pixels of one region, so that a change elsewhere in the window cannot decide
    // the result.
    return sameImage (a.getClippedImage (area), b.getClippedImage (area));
}

TEST_F (Editor, HeaderBandEndsInAnOrangeLineAndTheTitleReadsOrluneFx)
{
    const auto image = render (editor);
    keepSnapshot (image, "editor", 1);

    for (int x : { 5, 400, 1000 })
    {
        // Rows 54 and 55 are the last two of the 56 px header. The tolerance of 0 asks for the
        // exact colour, at three places spread over the width.
        EXPECT_TRUE (sameColour (image.getPixelAt (x, 54), pv::hw::col::orange, 0)) << x;
        EXPECT_TRUE (sameColour (image.getPixelAt (x, 55), pv::hw::col::orange, 0)) << x;
    }
    // "ORLUNE" in near-black, then "FX" in orange, both inside the left of the header.
    const auto title = image.getClippedImage ({ 16, 8, 200, 40 });
    // Both counts are tested against lower bounds, which leaves room for small differences in how
    // the letters are rasterised.
    const int dark = countPixels (title, [] (juce::Colour c) { return c.getBrightness() < 0.15f; });
    const int orange = countPixels (title, [] (juce::Colour c) { return sameColour (c, pv::ui::C::orange, 24); });
    EXPECT_GT (dark, 150);
    EXPECT_GT (orange, 40);
}

TEST_F (Editor, StatusLinesShowTheirTextsAtEverySize)
{
    const auto renderWithStatus = [this] (int width, const juce::String& irName, const juce::String& link)
    {
        // The texts are set directly, without a timer tick that would replace the link line. Both
        // images of a pair have the same size, so a difference inside a status area comes from its
        // text; a line squeezed out of view would make them equal and fail.
        editor.setSize (width, 700);
        proc.chain.irName = irName;
        editor.linkStatus = link;
        return render (editor);
    };
    for (const int width : { 800, 864, 1100, 1600 })
    {
        SCOPED_TRACE (width);
        const auto a = renderWithStatus (width, "Built-in Hall", "ORLUNE LINK  -  no other Orlune plugins");
        const auto b = renderWithStatus (width, "Cathedral", "ORLUNE LINK  -  Orlune Bass");
        const auto status = editor.statusLayout();
        EXPECT_FALSE (sameArea (a, b, status.irArea)) << "the response's name shows";
        EXPECT_FALSE (sameArea (a, b, status.linkArea)) << "the link line shows";
    }
}

TEST_F (Editor, HeaderRepaintsOnlyWhenTheLinkStatusChanges)
{
    RecordingWindow window;
    // The window does not own the editor, which is a member of the fixture and outlives it.
    window.addAndMakeVisible (editor);
    window.open (1100, 780);
    ASSERT_NE (window.peer, nullptr);
    const auto header = R (0, 0, 1100, 56);

    EXPECT_TRUE (editor.linkStatus.isEmpty()) << "empty until the first tick";
    // Drops the repaints caused by opening the window, so that what follows belongs to the tick
    // alone.
    window.peer->repaints.clear();
    editor.timerCallback();
    EXPECT_EQ (editor.linkStatus, proc.link.statusText());
    // Exactly one repaint, covering the header and nothing else. A full repaint each second would
    // fail here.
    EXPECT_EQ (window.peer->repaints, std::vector<R> { header });

    window.peer->repaints.clear();
    editor.timerCallback();
    EXPECT_TRUE (window.peer->repaints.empty()) << "unchanged text, no repaint";

    // Another family member appears in the (test run's own) link file.
    pv::AnvexLink other ("Orlune Bass");
    // The order counts: the other member has to announce itself before proc's link looks again.
    // The editor's text stays old until its next tick, which is what the repaint below depends on.
    other.update (false);
    proc.link.update (false);
    ASSERT_TRUE (proc.link.statusText().contains ("Orlune Bass"));

    window.peer->repaints.clear();
    editor.timerCallback();
    EXPECT_EQ (editor.linkStatus, proc.link.statusText());
    EXPECT_EQ (window.peer->repaints, std::vector<R> { header });

    // Takes the editor out again while both still exist, as the local window is destroyed before
    // the fixture.
    window.removeChildComponent (&editor);
}

// -------------------------------------------------------------------- keys

const int cmd = juce::ModifierKeys::commandModifier;
const int shift = juce::ModifierKeys::shiftModifier;

TEST_F (Editor, CommandZWithNothingToUndoIsConsumedAndChangesNothing)
{
    const auto before = proc.history.capture();
    // commandModifier is Ctrl on Windows and Linux and Command on macOS. Returning true marks the
    // key as used even with an empty history, so it is not handed on as an unhandled key.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('Z', cmd, 0)));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd | juce::ModifierKeys::leftButtonModifier, 0)))
        << "a mouse button is no modifier key";
    EXPECT_EQ (proc.history.capture(), before);
    EXPECT_TRUE (proc.history.undoStack.empty());
    EXPECT_TRUE (proc.history.redoStack.empty());
}

TEST_F (Editor, KeysWithoutExactlyTheCommandCombinationArePassedOn)
{
    // The modifiers have to match exactly. Command with Alt and Z is refused, and so is Command
    // with Shift and Y, although Command with Shift and Z is a redo.
    const juce::KeyPress passedOn[] = {
        juce::KeyPress ('z'),
        juce::KeyPress ('z', shift, 0),
        juce::KeyPress ('z', juce::ModifierKeys::altModifier, 0),
        juce::KeyPress ('z', cmd | juce::ModifierKeys::altModifier, 0),
        juce::KeyPress ('y'),
        juce::KeyPress ('y', cmd | shift, 0),
        juce::KeyPress ('x', cmd, 0),
        juce::KeyPress (juce::KeyPress::spaceKey),
    };
    setPlain ("fxM_dist_drive", 0.9f); // something that an undo would take back
    const auto before = proc.history.capture();
    for (const auto& key : passedOn)
    {
        EXPECT_FALSE (editor.keyPressed (key)) << key.getTextDescription();
        // Compared after each key rather than once at the end, so a failure names the key that
        // caused it.
        EXPECT_EQ (proc.history.capture(), before) << key.getTextDescription();
    }
}

TEST_F (Editor, UndoAndRedoKeysStepThroughTheHistoryAndRefreshTheBar)
{
    auto& drive = param ("fxM_dist_drive");
    const float start = drive.getValue();
    setPlain ("fxM_dist_drive", 0.9f); // still in its quiet period
    // Read back rather than assumed, because the parameter may round what it was given. The ASSERT
    // then makes sure there is a change to undo.
    const float changed = drive.getValue();
    ASSERT_NE (start, changed);

    // No commit has been made, so this undo must also take in a change that is still pending.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
    EXPECT_FLOAT_EQ (drive.getValue(), start);
    EXPECT_TRUE (editor.historyBar.redoButton.isEnabled()) << "the bar is refreshed at once";
    EXPECT_FALSE (editor.historyBar.undoButton.isEnabled());

    // Each round ends with an undo, which gives the second redo key something to redo as well.
    for (const auto& redo : { juce::KeyPress ('z', cmd | shift, 0), juce::KeyPress ('Y', cmd, 0) })
    {
        SCOPED_TRACE (redo.getTextDescription());
        EXPECT_TRUE (editor.keyPressed (redo));
        EXPECT_FLOAT_EQ (drive.getValue(), changed);
        EXPECT_TRUE (editor.historyBar.undoButton.isEnabled());
        EXPECT_FALSE (editor.historyBar.redoButton.isEnabled());
        EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
        EXPECT_FLOAT_EQ (drive.getValue(), start);
    }
}

// ------------------------------------------------------------- file flows

class EditorFiles : public Editor
{
protected:
    ScratchFolder scratch;
    // Forms the path without creating anything, so the tests can also name files that do not
    // exist.
    juce::File file (const juce::String& name) const { return scratch.folder.getChildFile (name); }
};

TEST_F (EditorFiles, SavingWritesAPvchainWhateverTheChosenExtension)
{
    for (const auto* name : { "Drums.txt", "Drums" })
    {
        SCOPED_TRACE (name);
        // Removed before each round, or the second name would pass on the file the first one left
        // behind.
        file ("Drums.pvchain").deleteFile();
        editor.chainSaveChosen (file (name));
        ASSERT_TRUE (file ("Drums.pvchain").existsAsFile());
        // The chosen extension is replaced: Drums.txt becomes Drums.pvchain and no second file
        // appears.
        EXPECT_FALSE (file ("Drums.txt").exists());
        const auto xml = juce::XmlDocument::parse (file ("Drums.pvchain"));
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("PARAMS"));
        EXPECT_EQ (xml->getStringAttribute ("order"), "0,1,2,3,4,5,6,7,8");
    }

    // A cancelled dialog returns no file and writes nothing.
    const auto before = scratch.folder.findChildFiles (juce::File::findFiles, false).size();
    editor.chainSaveChosen (juce::File());
    EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFiles, false).size(), before);
}

TEST_F (EditorFiles, LoadingAChainAppliesItsSettingsAndOrderAndMovesThePanels)
{
    // A rack saved by another instance.
    {
        PulsanvexFxProcessor other;
        auto& drive = *other.apvts.getParameter ("fxM_dist_drive");
        drive.setValueNotifyingHost (drive.convertTo0to1 (0.85f));
        // Stored straight into the chain, since this processor has no editor whose handle could do
        // it.
        other.chain.order.store (pv::moveModule (pv::standardOrder, pv::stageDistortion, pv::stageDelay));
        // Saved as "Rack" and loaded below as "Rack.pvchain", which shows that the processor adds
        // the extension itself and not just the editor's dialog step.
        ASSERT_TRUE (other.saveChainFile (file ("Rack")));
    }

    editor.chainLoadChosen (file ("Rack.pvchain"));
    // Compared in plain units with a small tolerance, as the value has been converted to a
    // position and written to a file on the way.
    EXPECT_NEAR (param ("fxM_dist_drive").convertFrom0to1 (param ("fxM_dist_drive").getValue()), 0.85f, 1.0e-4f);
    EXPECT_EQ (pv::unpackOrder (proc.chain.order.load()), (pv::OrderList { 1, 2, 3, 4, 0, 5, 6, 7, 8 }));
    EXPECT_EQ (editor.panels[pv::stageDistortion]->getBounds(), R (372, 270, 356, 192));
    expectTitleStrip (editor, pv::stageDistortion, 372, 270, 356);
}

TEST_F (EditorFiles, ChainsThatAreNotOursChangeNothing)
{
    auto original = juce::XmlDocument::parse (proc.stateXml()->toString());
    ASSERT_NE (original, nullptr);
    // Our own element under another root tag, with a different order and drive.
    original->setTagName ("PRESET");
    // Order and drive are made to differ from the current state. With equal values a load that
    // wrongly went through would leave nothing to notice.
    original->setAttribute ("order", "8,7,6,5,4,3,2,1,0");
    for (auto* child : original->getChildIterator())
        if (child->getStringAttribute ("id") == "fxM_dist_drive")
            child->setAttribute ("value", 0.85);
    ASSERT_TRUE (original->writeTo (file ("Other.pvchain")));
    // Together the names cover well-formed XML with the wrong root, text that does not parse, a
    // folder bearing the right extension and a path with nothing there.
    ASSERT_TRUE (file ("Garbage.pvchain").replaceWithText ("not xml at all <"));
    ASSERT_TRUE (file ("Folder.pvchain").createDirectory());

    const auto settings = proc.history.capture();
    const auto panel = editor.panels[0]->getBounds();
    for (const auto* name : { "Other.pvchain", "Garbage.pvchain", "Folder.pvchain", "Missing.pvchain" })
    {
        SCOPED_TRACE (name);
        editor.chainLoadChosen (file (name));
        EXPECT_EQ (proc.history.capture(), settings);
        EXPECT_EQ (proc.chain.order.load(), pv::standardOrder);
        EXPECT_EQ (editor.panels[0]->getBounds(), panel);
    }
    editor.chainLoadChosen (juce::File()); // cancelled
    EXPECT_EQ (proc.history.capture(), settings);
}

TEST_F (EditorFiles, LoadingAnImpulseResponseRecordsItsPathAndShowsItsName)
{
    const auto ir = file ("Small Room.wav");
    {
        juce::AudioBuffer<float> impulse (2, 4800);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        // Starts at 1 to keep the full-scale impulse at sample 0. The tail falls to about 37 %
        // after 800 samples, with every seventh sample positive: sample 7 is about 0.297 and
        // sample 8 about -0.149.
        for (int i = 1; i < impulse.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                impulse.setSample (ch, i, 0.3f * std::exp (-(float) i / 800.0f) * (i % 7 == 0 ? 1.0f : -0.5f));
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (ir);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created, so the pointer is given up only
        // after the check above: earlier, a failed creation would leak the stream; not at all, it
        // would be deleted twice. Leaving the block destroys the writer, which completes the file
        // before it is loaded.
        stream.release();
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    }

    editor.setSize (1100, 780);
    // The reverb off, as a step of its own before the load.
    setPlain ("fxM_rev_on", 0.0f);
    // Closes the switch-off as its own undo step. Otherwise a single undo after the load could
    // take back both, and the reverb would not end up off as checked below.
    proc.history.commit();
    const auto before = render (editor);
    editor.impulseResponseChosen (ir);
    // Without this wait the path, name and picture could be checked before the load has finished.
    proc.chain.waitForImpulseResponse(); // the worker reads the file
    EXPECT_EQ (proc.currentIrPath(), ir.getFullPathName());
    EXPECT_EQ (proc.chain.irName, "Small Room");
    const auto after = render (editor);
    EXPECT_FALSE (sameArea (before, after, editor.statusLayout().irArea)) << "the status line shows the new name";
    EXPECT_EQ (proc.stateXml()->getStringAttribute ("ir"), ir.getFullPathName());
    // The response is heard at once: the reverb is on and plays it.
    EXPECT_EQ (proc.apvts.getRawParameterValue ("fxM_rev_type")->load(), (float) pv::ReverbType::convolution);
    EXPECT_GT (proc.apvts.getRawParameterValue ("fxM_rev_on")->load(), 0.5f);
    EXPECT_TRUE (editor.loadIrButton.getTooltip().contains ("Convolution"));
    // One undo puts the reverb back as it was, type and switch together.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
    // Hall is the type from before the load, as nothing in this test had chosen another.
    EXPECT_EQ (proc.apvts.getRawParameterValue ("fxM_rev_type")->load(), (float) pv::ReverbType::hall);
    EXPECT_LT (proc.apvts.getRawParameterValue ("fxM_rev_on")->load(), 0.5f);
    EXPECT_EQ (proc.chain.irName, "Small Room") << "the response stays loaded";
    // The redo brings the convolution reverb back, so the cases below start from a loaded response
    // in use.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd | shift, 0)));

    // A cancelled dialog, a folder or a vanished file keeps what is there.
    for (const auto& f : { juce::File(), scratch.folder, file ("Gone.wav") })
    {
        editor.impulseResponseChosen (f);
        // Waits here too, so that a load started by mistake would have finished and shown up in
        // the checks.
        proc.chain.waitForImpulseResponse();
        EXPECT_EQ (proc.currentIrPath(), ir.getFullPathName());
        EXPECT_EQ (proc.chain.irName, "Small Room");
    }
}

// --------------------------------------------------------------- snapshot

TEST (EditorSnapshot, RendersTheWindowToAPngWithoutADisplay)
{
    const ScratchFolder scratch;
    const auto png = scratch.folder.getChildFile ("window.png");
    // Removes DISPLAY from the child's environment, so the run cannot lean on a display the test
    // machine happens to have. The paths are quoted because they pass through a shell.
    const auto r = runCommand ("env -u DISPLAY " + shellQuote (ORLUNE_RENDER_BIN) + " --snapshot " +
                               shellQuote (png.getFullPathName()) + " --size 900x640");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 640);
    EXPECT_TRUE (sameColour (image.getPixelAt (450, 54), pv::hw::col::orange, 0));
    // The history bar stands 522 px from the right edge.
    EXPECT_LT (image.getPixelAt (900 - 522 + 100, 17).getBrightness(), 0.3f);

    // A width under the minimum of 800, a missing height, a width one over the maximum of 2000,
    // and three numbers instead of two. Each has to fail with a message that names the option.
    for (const auto* bad : { "--size 700x600", "--size 900", "--size 2001x800", "--size 9x9x9" })
    {
        const auto fail = runCommand (shellQuote (ORLUNE_RENDER_BIN) + " --snapshot " +
                                      shellQuote (png.getFullPathName()) + " " + bad);
        EXPECT_NE (fail.exitCode, 0) << bad;
        EXPECT_TRUE (fail.output.contains ("--size")) << fail.output;
    }
}

} // namespace
