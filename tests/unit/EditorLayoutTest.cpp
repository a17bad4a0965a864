// What a producer sees at every window size: drop-down entries that read in
// full, knobs of one size that keep their order and captions, nothing on top
// of anything else, status lines that never show bare dots, a window that
// follows a host restore within one tick, and each control's help as its
// tooltip and its value's own text in its bubble.
#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/PluginProcessor.h"
#include "support/HeadlessWindow.h"
#include "support/LinkFolder.h"
#include "support/Offscreen.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <set>

using namespace orlune::test;
using R = juce::Rectangle<int>;

namespace
{

struct WindowSize
{
    int width, height;
};

// The smallest window, the one where the status lines first could appear,
// the first size, two larger ones and two odd aspect ratios.
const WindowSize windowSizes[] = { { 800, 600 },   { 864, 600 },  { 1100, 780 }, { 1400, 1000 },
                                   { 2000, 1500 }, { 2000, 600 }, { 800, 1500 } };

juce::String sizeName (WindowSize s)
{
    return juce::String (s.width) + "x" + juce::String (s.height);
}

class EditorLayout : public ::testing::Test
{
protected:
    EditorLayout() { proc.history.stopTimer(); }

    std::vector<juce::Component*> allModuleControls() const
    {
        std::vector<juce::Component*> all;
        for (const auto& list : editor.moduleControls)
            all.insert (all.end(), list.begin(), list.end());
        return all;
    }

    // Every control and button a producer can click, each once.
    std::vector<juce::Component*> clickable()
    {
        auto all = allModuleControls();
        for (auto& h : editor.handles)
            all.push_back (&h);
        for (const auto* list : { &editor.headerControls, &editor.motionControls, &editor.duckControls })
            all.insert (all.end(), list->begin(), list->end());
        for (auto* b :
             { &editor.loadIrButton, &editor.saveChainButton, &editor.loadChainButton, &editor.resetOrderButton })
            all.push_back (b);
        all.push_back (&editor.historyBar);
        return all;
    }

    std::vector<pv::ui::Choice*> choices()
    {
        std::vector<pv::ui::Choice*> found;
        for (auto& c : editor.ownedControls)
            if (auto* choice = dynamic_cast<pv::ui::Choice*> (c.get()))
                found.push_back (choice);
        return found;
    }

    PulsanvexFxProcessor proc;
    PulsanvexFxEditor editor { proc };
};

juce::Label& textOf (juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("a combo box without its label");
}

// The horizontal extent of the pixels that pass pred, 0 when none do.
int inkWidth (const juce::Image& image, const std::function<bool (juce::Colour)>& pred)
{
    int first = image.getWidth(), last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pred (image.getPixelAt (x, y)))
            {
                first = juce::jmin (first, x);
                last = juce::jmax (last, x);
            }
    return last < first ? 0 : last - first + 1;
}

// ------------------------------------------------------------- drop-downs

TEST_F (EditorLayout, EveryDropDownEntryReadsInFullFromTheFirstSizeUpAndIsToldApartBelowIt)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);
        const bool inFull = size.width >= PulsanvexFxEditor::firstWidth;
        for (auto* choice : choices())
        {
            auto& box = choice->box;
            auto& label = textOf (box);
            const auto font = editor.getLookAndFeel().getComboBoxFont (box);
            const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
            const int selected = box.getSelectedId();
            std::vector<juce::Image> shown;
            for (int i = 0; i < box.getNumItems(); ++i)
            {
                const auto entry = box.getItemText (i);
                SCOPED_TRACE (entry);
                box.setSelectedItemIndex (i, juce::dontSendNotification);
                ASSERT_EQ (label.getText(), entry);
                const auto image = renderOnWhite (box);
                shown.push_back (image);
                if (!inFull)
                    continue;

                const float needed = juce::GlyphArrangement::getStringWidth (font, entry);
                EXPECT_LE (needed, (float) area.getWidth()) << "text area " << area.getWidth();
                // Drawn whole: the white letters on the dark key are as wide as
                // the entry, neither squeezed nor cut short with dots.
                const int ink = inkWidth (image.getClippedImage (label.getBounds()),
                                          [] (juce::Colour c) { return c.getBrightness() > 0.6f; });
                EXPECT_GE ((float) ink, needed - 3.0f);
            }
            box.setSelectedId (selected, juce::dontSendNotification);

            // Every entry looks different from every other one of its box.
            for (size_t a = 0; a < shown.size(); ++a)
                for (size_t b = a + 1; b < shown.size(); ++b)
                    EXPECT_FALSE (sameImage (shown[a], shown[b]))
                        << box.getItemText ((int) a) << " looks like " << box.getItemText ((int) b);
        }
    }
}

TEST_F (EditorLayout, MotionAndDuckEntriesReadInFullAtEverySize)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);
        for (const auto* list : { &editor.motionControls, &editor.duckControls })
            for (auto* c : *list)
                if (auto* choice = dynamic_cast<pv::ui::Choice*> (c))
                {
                    auto& box = choice->box;
                    auto& label = textOf (box);
                    const auto font = editor.getLookAndFeel().getComboBoxFont (box);
                    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
                    for (int i = 0; i < box.getNumItems(); ++i)
                        EXPECT_LE (juce::GlyphArrangement::getStringWidth (font, box.getItemText (i)),
                                   (float) area.getWidth())
                            << box.getItemText (i);
                    EXPECT_GE (font.getHeight(), 8.5f);
                }
    }
}

// ------------------------------------------------------------------ layout

TEST_F (EditorLayout, NothingOverlapsAndEveryControlStaysInsideItsPanel)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);

        const auto all = clickable();
        for (size_t a = 0; a < all.size(); ++a)
        {
            EXPECT_FALSE (all[a]->getBounds().isEmpty()) << a;
            EXPECT_TRUE (editor.getLocalBounds().contains (all[a]->getBounds())) << a;
            for (size_t b = a + 1; b < all.size(); ++b)
                EXPECT_FALSE (all[a]->getBounds().intersects (all[b]->getBounds()))
                    << a << " " << all[a]->getBounds().toString() << " and " << b << " "
                    << all[b]->getBounds().toString();
        }

        for (int s = 0; s < pv::numStages; ++s)
        {
            SCOPED_TRACE (pv::stageNames[s]);
            const auto panel = editor.panels[(size_t) s]->getBounds();
            const auto inner = panel.reduced (1);
            for (auto* c : editor.moduleControls[(size_t) s])
                EXPECT_TRUE (inner.contains (c->getBounds())) << c->getBounds().toString();
            EXPECT_TRUE (panel.contains (editor.handles[(size_t) s].getBounds()));
            // The knobs and drop-downs stand below the title strip.
            for (size_t i = 1; i < editor.moduleControls[(size_t) s].size(); ++i)
                EXPECT_GE (editor.moduleControls[(size_t) s][i]->getY(), panel.getY() + 25);

            // The six grip dots at the right end of the handle clear the
            // panel's title badge, as the panel draws it.
            const float badgeRight = (float) panel.getX() + editor.panels[(size_t) s]->badgeRight();
            const auto& handle = editor.handles[(size_t) s];
            EXPECT_GE ((float) (handle.getRight() - 22), badgeRight + 2.0f);
        }
        for (const auto& [panel, list] : { std::pair { editor.motionPanel.get(), &editor.motionControls },
                                           std::pair { editor.duckPanel.get(), &editor.duckControls } })
            for (auto* c : *list)
                EXPECT_TRUE (panel->getBounds().reduced (2).contains (c->getBounds())) << panel->title;
    }
}

TEST_F (EditorLayout, PanelsKeepTheirControlsInReadingOrderWithTheirCaptions)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);
        for (const auto* list : { &editor.moduleControls[0], &editor.moduleControls[1], &editor.moduleControls[2],
                                  &editor.moduleControls[3], &editor.moduleControls[4], &editor.moduleControls[5],
                                  &editor.moduleControls[6], &editor.moduleControls[7], &editor.moduleControls[8],
                                  &editor.motionControls, &editor.duckControls, &editor.headerControls })
        {
            // Left to right along a row, rows top to bottom.
            for (size_t i = 2; i < list->size(); ++i)
            {
                const auto prev = (*list)[i - 1]->getBounds(), next = (*list)[i]->getBounds();
                const bool sameRow = next.getY() == prev.getY();
                EXPECT_TRUE (sameRow ? next.getX() > prev.getRight() : next.getY() > prev.getBottom())
                    << prev.toString() << " then " << next.toString();
            }
            for (auto* c : *list)
                if (auto* knob = dynamic_cast<pv::ui::Knob*> (c))
                {
                    // The caption reads: at most squeezed as a label squeezes.
                    const auto& caption = knob->caption;
                    const float w = juce::GlyphArrangement::getStringWidth (caption.getFont(), caption.getText());
                    const auto area = caption.getBorderSize().subtractedFrom (caption.getLocalBounds());
                    EXPECT_LE (w * 0.7f, (float) area.getWidth()) << caption.getText();
                    if (list == &editor.headerControls)
                    {
                        EXPECT_LE (w, (float) area.getWidth()) << caption.getText() << " in full in the header";
                    }
                }
        }
    }
}

// The side of the square a knob's ring is drawn into.
int knobSide (juce::Component* c)
{
    auto* knob = dynamic_cast<pv::ui::Knob*> (c);
    return knob == nullptr ? -1 : juce::jmin (knob->slider.getWidth(), knob->slider.getHeight());
}

TEST_F (EditorLayout, KnobsGrowWithThePanelsAndMatchAcrossTheRackWhereTheHeightAllows)
{
    struct Case
    {
        WindowSize size;
        int smallest;    // the smallest module knob at least this
        bool allTheSame; // every module knob of one size
    };
    const Case cases[] = {
        { { 800, 600 }, 34, false },  { { 864, 600 }, 34, false },   { { 1100, 780 }, 63, true },
        { { 1400, 1000 }, 84, true }, { { 2000, 1500 }, 120, true }, { { 2000, 600 }, 70, true },
        { { 800, 1500 }, 70, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (sizeName (c.size));
        editor.setSize (c.size.width, c.size.height);
        int smallest = 1 << 20, largest = 0;
        for (auto* control : allModuleControls())
            if (const int side = knobSide (control); side >= 0)
            {
                smallest = juce::jmin (smallest, side);
                largest = juce::jmax (largest, side);
            }
        EXPECT_GE (smallest, c.smallest);
        if (c.allTheSame)
        {
            EXPECT_LE (largest - smallest, 1);
        }

        // INPUT and OUTPUT take the header's full height beside their captions.
        for (auto* control : editor.headerControls)
            EXPECT_GE (knobSide (control), 52);
        // ...and still leave "LOAD IR..." room for its text beside the
        // rounded ends of its key.
        auto& load = editor.loadIrButton;
        const auto font = editor.getLookAndFeel().getTextButtonFont (load, load.getHeight());
        EXPECT_GE ((float) load.getWidth(),
                   juce::GlyphArrangement::getStringWidth (font, load.getButtonText()) + 18.0f);
    }
}

TEST_F (EditorLayout, KnobsAreDrawnAsLargeAsTheirSquare)
{
    // At the largest size a module knob's ring spans most of its square; the
    // header knobs' rings are far larger than the 25 px the old strip left.
    editor.setSize (2000, 1500);
    const auto image = renderOnWhite (editor);
    keepSnapshot (image, "editor-2000x1500", 1);
    const auto ringWidth = [&image] (juce::Component* c)
    {
        auto* knob = dynamic_cast<pv::ui::Knob*> (c);
        // Clear of the header's bottom lines, which run under the header knobs.
        const auto area = (knob->slider.getBounds() + knob->getPosition()).withTrimmedBottom (4);
        return inkWidth (image.getClippedImage (area), [] (juce::Colour p)
                         { return sameColour (p, pv::ui::C::orange, 40) || p.getBrightness() < 0.84f; });
    };
    auto* drive = editor.moduleControls[pv::stageDistortion][2];
    EXPECT_GE (ringWidth (drive), 80);
    for (auto* c : editor.headerControls)
        EXPECT_GE (ringWidth (c), 32);
}

TEST_F (EditorLayout, TextAndBoxesGrowWithTheWindowAndNeverNarrow)
{
    struct Seen
    {
        WindowSize size;
        std::vector<int> boxWidths, boxHeights;
        float captionFont = 0, entryFont = 0;
    };
    std::vector<Seen> seen;
    for (const auto size : windowSizes)
    {
        editor.setSize (size.width, size.height);
        Seen s { size, {}, {}, 0, 0 };
        for (auto* choice : choices())
        {
            s.boxWidths.push_back (choice->box.getWidth());
            s.boxHeights.push_back (choice->box.getHeight());
            s.entryFont = editor.getLookAndFeel().getComboBoxFont (choice->box).getHeight();
        }
        auto* drive = dynamic_cast<pv::ui::Knob*> (editor.moduleControls[pv::stageDistortion][2]);
        s.captionFont = drive->caption.getFont().getHeight();
        seen.push_back (s);
    }
    // A window at least as large both ways has boxes and text at least as large.
    for (const auto& a : seen)
        for (const auto& b : seen)
        {
            if (b.size.width < a.size.width || b.size.height < a.size.height)
                continue;
            SCOPED_TRACE (sizeName (a.size) + " to " + sizeName (b.size));
            for (size_t i = 0; i < a.boxWidths.size(); ++i)
            {
                EXPECT_GE (b.boxWidths[i], a.boxWidths[i]) << "box " << i;
                EXPECT_GE (b.boxHeights[i], a.boxHeights[i]) << "box " << i;
            }
            EXPECT_GE (b.captionFont, a.captionFont);
            EXPECT_GE (b.entryFont, a.entryFont);
        }
    // At the largest size text is half as large again as at the first.
    EXPECT_GE (seen[4].captionFont, 1.5f * seen[2].captionFont);
    EXPECT_GE (seen[4].entryFont, 1.5f * seen[2].entryFont);
    EXPECT_GE (seen[4].boxHeights.front(), 36);
    // Motion's and Duck's knobs grow too.
    editor.setSize (2000, 1500);
    for (auto* c : editor.motionControls)
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (c))
        {
            EXPECT_GE (knobSide (knob), 70);
        }
}

TEST_F (EditorLayout, KnobRowsOfPanelsSideBySideStandLevel)
{
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);
        const auto order = pv::unpackOrder (proc.chain.order.load());
        for (int gridRow = 0; gridRow < 3; ++gridRow)
        {
            // The rows in use in the three panels: each panel's knobs stand
            // on rows of the panel with the most rows.
            std::set<int> tops;
            std::vector<std::set<int>> perPanel;
            for (int c = 0; c < 3; ++c)
            {
                std::set<int> ys;
                const auto& list = editor.moduleControls[(size_t) order[(size_t) (gridRow * 3 + c)]];
                for (size_t i = 1; i < list.size(); ++i)
                    ys.insert (list[i]->getBottom());
                perPanel.push_back (ys);
                tops.insert (ys.begin(), ys.end());
            }
            size_t most = 0;
            for (const auto& ys : perPanel)
                most = juce::jmax (most, ys.size());
            EXPECT_EQ (tops.size(), most) << "row " << gridRow;
        }
    }
}

TEST_F (EditorLayout, TabWalksTheWindowAsItReadsAndReachesEveryKnob)
{
    editor.setSize (1100, 780);
    // Reorder first: the walk follows the panels where they stand.
    editor.handles[pv::stageUtility].onSwap (pv::stageUtility, pv::stageDistortion);
    auto traverser = editor.createKeyboardFocusTraverser();
    const auto stops = traverser->getAllComponents (&editor);

    // The control (of the editor's children) each stop belongs to.
    const auto ownerOf = [this] (juce::Component* c)
    {
        while (c != nullptr && c->getParentComponent() != &editor)
            c = c->getParentComponent();
        return c;
    };
    std::vector<juce::Component*> expected { &editor.historyBar, editor.headerControls[0], editor.headerControls[1],
                                             &editor.loadIrButton };
    for (const int s : pv::unpackOrder (proc.chain.order.load()))
        for (auto* c : editor.moduleControls[(size_t) s])
            expected.push_back (c);
    for (const auto* list : { &editor.motionControls, &editor.duckControls })
        expected.insert (expected.end(), list->begin(), list->end());
    for (auto* b : { &editor.saveChainButton, &editor.loadChainButton, &editor.resetOrderButton })
        expected.push_back (b);

    std::vector<juce::Component*> owners;
    for (auto* stop : stops)
        if (auto* owner = ownerOf (stop); owners.empty() || owners.back() != owner)
            owners.push_back (owner);
    EXPECT_EQ (owners, expected);

    // Every knob is a stop of its own.
    int knobs = 0;
    for (auto* stop : stops)
        knobs += dynamic_cast<pv::ui::KnobSlider*> (stop) != nullptr ? 1 : 0;
    EXPECT_EQ (knobs, (int) std::count_if (editor.ownedControls.begin(), editor.ownedControls.end(),
                                           [] (auto& c) { return dynamic_cast<pv::ui::Knob*> (c.get()) != nullptr; }));
}

// ------------------------------------------------------------ status lines

TEST_F (EditorLayout, StatusLinesReadInFullAtEverySizeClearOfEverythingElse)
{
    // A refusal beside a long response name, and a link line with three names.
    proc.chain.irName = "Concert Hall Balcony Left Stereo Long Tail 2";
    proc.chain.irRefusal = "a very long file name for a sketch of notes.wav refused: not a WAV, AIFF or FLAC file";
    editor.linkStatus = "ORLUNE LINK  C minor  -  Orlune Bass, Orlune Keys, Orlune Drums";
    for (const auto size : windowSizes)
    {
        SCOPED_TRACE (sizeName (size));
        editor.setSize (size.width, size.height);
        const auto status = editor.statusLayout();
        const auto f = pv::ui::font (status.fontHeight, false);
        EXPECT_GE (status.fontHeight, 11.0f);

        // The messages in full; only the file names may be shortened.
        EXPECT_TRUE (status.irText.contains (" refused: not a WAV, AIFF or FLAC file")) << status.irText;
        EXPECT_TRUE (status.irText.startsWith ("IR: ") || status.irText.contains ("IR: ")) << status.irText;
        EXPECT_TRUE (status.linkText.startsWith ("ORLUNE LINK  C minor  -  Orlune Bass")) << status.linkText;
        for (const auto& [text, area] :
             { std::pair { status.irText, status.irArea }, std::pair { status.linkText, status.linkArea } })
        {
            EXPECT_LE (juce::GlyphArrangement::getStringWidth (f, text), (float) area.getWidth()) << text;
            EXPECT_GE (area.getHeight(), (int) status.fontHeight);
            EXPECT_TRUE (editor.getLocalBounds().contains (area)) << area.toString();
            for (auto* c : clickable())
                EXPECT_FALSE (area.intersects (c->getBounds())) << area.toString() << " " << c->getBounds().toString();
            for (const auto& panel : editor.panels)
                EXPECT_FALSE (area.intersects (panel->getBounds()));
        }
        EXPECT_FALSE (status.irArea.intersects (status.linkArea));

        // And drawn: dark ink over most of each line's text width.
        const auto image = renderOnWhite (editor);
        const int ink =
            inkWidth (image.getClippedImage (status.irArea), [] (juce::Colour c) { return c.getBrightness() < 0.5f; });
        EXPECT_GE ((float) ink, 0.8f * juce::GlyphArrangement::getStringWidth (f, status.irText));
    }
}

// ------------------------------------------------------ following the host

void writeImpulse (const juce::File& file)
{
    juce::AudioBuffer<float> impulse (2, 2400);
    impulse.clear();
    for (int i = 0; i < impulse.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            impulse.setSample (ch, i, std::exp (-(float) i / 300.0f) * (i % 5 == 0 ? 1.0f : -0.3f));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
}

TEST_F (EditorLayout, AHostRestoreMovesThePanelsAndNamesTheResponseWithinOneTick)
{
    const ScratchFolder scratch;
    const auto ir = scratch.folder.getChildFile ("Stairwell.wav");
    writeImpulse (ir);

    // A project saved with another order and response.
    juce::MemoryBlock project;
    {
        PulsanvexFxProcessor other;
        other.chain.order.store (pv::moveModule (pv::standardOrder, pv::stageUtility, pv::stageDistortion));
        ASSERT_TRUE (other.loadImpulseResponseFile (ir));
        other.chain.waitForImpulseResponse();
        other.getStateInformation (project);
    }

    RecordingWindow window;
    window.addAndMakeVisible (editor);
    window.open (1100, 780);
    editor.timerCallback(); // the link line as it stands
    const auto firstCell = editor.panels[pv::stageDistortion]->getBounds();
    const auto before = renderOnWhite (editor);

    proc.setStateInformation (project.getData(), (int) project.getSize());
    proc.chain.waitForImpulseResponse(); // the worker reads the response
    ASSERT_EQ (proc.chain.irName, "Stairwell");
    ASSERT_EQ (pv::unpackOrder (proc.chain.order.load()), (pv::OrderList { 8, 0, 1, 2, 3, 4, 5, 6, 7 }));

    window.peer->repaints.clear();
    editor.timerCallback();

    // Utility now stands first, Distortion second; handles and switches move along.
    EXPECT_EQ (editor.panels[pv::stageUtility]->getBounds(), firstCell);
    const auto second = editor.panels[pv::stageDistortion]->getBounds();
    EXPECT_EQ (second, firstCell + juce::Point<int> (firstCell.getWidth() + 8, 0));
    EXPECT_TRUE (second.contains (editor.handles[pv::stageDistortion].getBounds()));
    EXPECT_TRUE (second.contains (editor.moduleControls[pv::stageDistortion][0]->getBounds()));

    const auto header = R (0, 0, 1100, PulsanvexFxEditor::headerHeight);
    EXPECT_NE (std::find (window.peer->repaints.begin(), window.peer->repaints.end(), header),
               window.peer->repaints.end())
        << "the header is drawn again with the new name";
    const auto after = renderOnWhite (editor);
    const auto irArea = editor.statusLayout().irArea;
    EXPECT_FALSE (sameImage (before.getClippedImage (irArea), after.getClippedImage (irArea)));

    // Nothing changed since: the next tick lays out and repaints nothing.
    window.peer->repaints.clear();
    editor.timerCallback();
    EXPECT_TRUE (window.peer->repaints.empty());

    window.removeChildComponent (&editor);
}

// --------------------------------------------------- tooltips and bubbles

TEST_F (EditorLayout, EveryControlShowsItsParametersHelpWhereverTheMouseRestsOnIt)
{
    const auto& registry = pv::Registry::fxOnly();
    std::set<juce::String> helps;
    for (const auto& def : registry.defs)
        helps.insert (def.help);
    editor.setVisible (true); // the mouse finds only what is showing

    for (auto& owned : editor.ownedControls)
    {
        auto* control = owned.get();
        // Over the widget and over the caption: the component the mouse
        // finds there carries a help text of the registry.
        std::vector<juce::Point<int>> spots { control->getBounds().getCentre() };
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (control))
            spots.push_back (knob->caption.getBounds().getCentre() + control->getPosition());
        if (auto* choice = dynamic_cast<pv::ui::Choice*> (control))
            spots.push_back (choice->caption.getBounds().getCentre() + control->getPosition());
        juce::String tip;
        for (const auto spot : spots)
        {
            auto* under = editor.getComponentAt (spot);
            auto* client = dynamic_cast<juce::TooltipClient*> (under);
            ASSERT_NE (under, nullptr) << spot.toString();
            ASSERT_NE (client, nullptr) << spot.toString() << " " << typeid (*under).name();
            EXPECT_TRUE (helps.count (client->getTooltip()) == 1) << client->getTooltip();
            EXPECT_TRUE (tip.isEmpty() || tip == client->getTooltip());
            tip = client->getTooltip();
        }
    }

    // And each one its own parameter's, on the control and on its widget.
    for (const auto& def : registry.defs)
    {
        auto control = pv::ui::makeControl (proc.apvts, def.id, registry);
        juce::TooltipClient* widget = nullptr;
        if (auto* knob = dynamic_cast<pv::ui::Knob*> (control.get()))
            widget = &knob->slider;
        else if (auto* choice = dynamic_cast<pv::ui::Choice*> (control.get()))
            widget = &choice->box;
        else if (auto* toggle = dynamic_cast<pv::ui::Toggle*> (control.get()))
            widget = &toggle->button;
        auto* client = dynamic_cast<juce::TooltipClient*> (control.get());
        ASSERT_NE (client, nullptr) << def.id;
        ASSERT_NE (widget, nullptr) << def.id;
        EXPECT_FALSE (def.help.isEmpty()) << def.id;
        EXPECT_EQ (client->getTooltip(), def.help) << def.id;
        EXPECT_EQ (widget->getTooltip(), def.help) << def.id;
    }
}

TEST_F (EditorLayout, TheKnobBubbleShowsTheParametersOwnText)
{
    // The bubble shows the slider's text for its value; whatever the knob is
    // turned to, that is the text the parameter gives the host.
    for (const auto& def : pv::Registry::fxOnly().defs)
    {
        if (def.type != pv::ParamDef::continuous)
            continue;
        SCOPED_TRACE (def.id);
        auto control = pv::ui::makeControl (proc.apvts, def.id, pv::Registry::fxOnly());
        auto* knob = dynamic_cast<pv::ui::Knob*> (control.get());
        ASSERT_NE (knob, nullptr);
        auto& param = *proc.apvts.getParameter (def.id);
        for (const double proportion : { 0.0, 0.37, 0.5, 1.0 })
        {
            knob->slider.setValue (knob->slider.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
            EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), param.getCurrentValueAsText())
                << proportion;
        }
        param.setValueNotifyingHost (param.getDefaultValue());
    }
}

} // namespace
