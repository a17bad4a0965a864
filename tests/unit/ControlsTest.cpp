// The knobs, choice boxes, switches and panels the window is built from,
// bound to the real processor's parameters.
#include "ui/Controls.h"
#include "FxPlugin/PluginProcessor.h"
#include "support/HeadlessWindow.h"
#include "support/Offscreen.h"
#include "ui/OrangeChromeLook.h"
#include "ui/Palette.h"
#include "ui/Panel.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{

// Fixture for tests that bind controls to a live processor. The processor is built once and shared
// by the whole suite, so parameter values would leak from one test into the next without the reset
// in TearDown. Controls made in a test are locals of that test and so are gone before the
// processor is deleted.
class ControlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { processor = new PulsanvexFxProcessor(); }
    static void TearDownTestSuite()
    {
        delete processor;
        processor = nullptr;
    }

    void TearDown() override
    {
        // Leave every parameter at its default for the next test.
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());
    }

    static juce::AudioProcessorValueTreeState& state() { return processor->apvts; }
    static const pv::Registry& registry() { return pv::Registry::fxOnly(); }
    static juce::RangedAudioParameter& param (const char* id) { return *state().getParameter (id); }
    // Parameters store a normalised 0 to 1 value; this converts it to the units of the parameter's
    // own range, which for a choice is the entry's index and for a toggle 0 or 1.
    static float plainValue (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    // Takes a value in the parameter's own units and notifies the listeners, which is how controls
    // already attached to the parameter learn of the move.
    static void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    // Builds the control through the same factory as the window and hands it back as its concrete
    // type. A control of another kind fails the test and gives null, with the control destroyed by
    // c. EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    template <typename Control> static std::unique_ptr<Control> make (const char* id)
    {
        auto c = pv::ui::makeControl (state(), id, registry());
        auto* typed = dynamic_cast<Control*> (c.get());
        EXPECT_NE (typed, nullptr) << id;
        if (typed == nullptr)
            return {};
        // Ownership moves from the base pointer to the typed one; without the release both would
        // delete the control.
        c.release();
        return std::unique_ptr<Control> (typed);
    }

    static inline PulsanvexFxProcessor* processor = nullptr;
};

TEST_F (ControlsTest, EveryParameterGetsTheControlOfItsKindShowingItsCurrentValue)
{
    // Move every parameter off its default, so a control that merely shows
    // the default cannot pass.
    for (auto* p : processor->getParameters())
        p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.0f : 1.0f);

    for (const auto& def : registry().defs)
    {
        auto control = pv::ui::makeControl (state(), def.id, registry());
        ASSERT_NE (control, nullptr) << def.id;
        // A new control is neither visible nor placed: whoever asks for it has to add it, show it
        // and give it bounds.
        EXPECT_FALSE (control->isVisible()) << def.id;
        EXPECT_TRUE (control->getBounds().isEmpty()) << def.id;

        const float value = plainValue (def.id.toRawUTF8());
        if (def.type == pv::ParamDef::choice)
        {
            auto* choice = dynamic_cast<pv::ui::Choice*> (control.get());
            ASSERT_NE (choice, nullptr) << def.id;
            // Choice values count from 0 but box ids from 1, because a JUCE ComboBox uses id 0 for
            // nothing selected.
            EXPECT_EQ (choice->box.getSelectedId(), (int) value + 1) << def.id;
            EXPECT_EQ (choice->caption.getText(), def.label);
        }
        else if (def.type == pv::ParamDef::toggle)
        {
            auto* toggle = dynamic_cast<pv::ui::Toggle*> (control.get());
            ASSERT_NE (toggle, nullptr) << def.id;
            EXPECT_EQ (toggle->button.getToggleState(), value > 0.5f) << def.id;
            EXPECT_EQ (toggle->button.getButtonText(), def.label);
        }
        else
        {
            auto* knob = dynamic_cast<pv::ui::Knob*> (control.get());
            ASSERT_NE (knob, nullptr) << def.id;
            // The tolerance is a thousandth of the parameter's range, so a range of 48 allows
            // 0.048 and a range of 1 allows 0.001.
            EXPECT_NEAR (knob->slider.getValue(), value, 1.0e-3 * (def.range.end - def.range.start)) << def.id;
            EXPECT_EQ (knob->caption.getText(), def.label);
        }
    }
}

// Checks both directions for a knob and a switch. The widget side uses synchronous notification,
// so the parameter has already changed when the next line reads it; an asynchronous one would wait
// for the message loop.
TEST_F (ControlsTest, ControlsAndParametersFollowEachOther)
{
    auto knob = make<pv::ui::Knob> ("fxM_dist_drive");
    setPlain ("fxM_dist_drive", 0.8f);
    EXPECT_NEAR (knob->slider.getValue(), 0.8, 1.0e-4);
    knob->slider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_NEAR (plainValue ("fxM_dist_drive"), 0.25f, 1.0e-4f);

    auto toggle = make<pv::ui::Toggle> ("fxM_chor_on");
    toggle->button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_GT (plainValue ("fxM_chor_on"), 0.5f);
    setPlain ("fxM_chor_on", 0.0f);
    EXPECT_FALSE (toggle->button.getToggleState());
}

TEST_F (ControlsTest, ChoiceOffersItsEntriesWithIdsFromOne)
{
    auto choice = make<pv::ui::Choice> ("fxM_dist_mode");
    const auto& entries = registry().find ("fxM_dist_mode")->choices;
    ASSERT_EQ (choice->box.getNumItems(), entries.size());
    for (int k = 0; k < entries.size(); ++k)
    {
        EXPECT_EQ (choice->box.getItemId (k), k + 1);
        EXPECT_EQ (choice->box.getItemText (k), entries[k]);
    }

    // Index 2 is the third entry and so has id 3; going back, id 1 gives index 0.
    setPlain ("fxM_dist_mode", 2.0f);
    EXPECT_EQ (choice->box.getSelectedId(), 3);
    choice->box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (plainValue ("fxM_dist_mode"), 0.0f);
}

TEST_F (ControlsTest, OnlyRangesCrossingZeroMakeAKnobBipolar)
{
    // Zero has to lie strictly inside the range: -24 to 12 counts although it is lopsided, while a
    // range that merely touches zero at one end does not.
    const struct
    {
        const char* id;
        bool bipolar;
    } cases[] = {
        { "fxM_eq_low", true },       // -18..18
        { "input", true },            // -24..24
        { "fxM_util_gain", true },    // -24..12
        { "fxM_dist_drive", false },  // 0..1
        { "fxM_comp_gain", false },   // starts at exactly 0
        { "fxM_comp_thresh", false }, // ends at exactly 0
    };
    for (const auto& c : cases)
    {
        auto knob = make<pv::ui::Knob> (c.id);
        // A knob that is not bipolar must lack the property altogether, not carry it as false; the
        // next check reads the value, which is false for a missing property too.
        EXPECT_EQ (knob->slider.getProperties().contains ("bipolar"), c.bipolar) << c.id;
        EXPECT_EQ ((bool) knob->slider.getProperties()["bipolar"], c.bipolar) << c.id;
    }
}

TEST_F (ControlsTest, ControlsLayOutTheirWidgetAndCaption)
{
    using R = juce::Rectangle<int>;
    auto knob = make<pv::ui::Knob> ("fxM_dist_drive");
    auto choice = make<pv::ui::Choice> ("fxM_dist_mode");
    auto toggle = make<pv::ui::Toggle> ("fxM_dist_on");

    // A knob gives its caption the bottom 14 px and the slider the rest, so 76 high leaves 62, and
    // at 10 high the caption takes everything. A choice has its caption on top and centres a box
    // of at most 24 in what is left: at 64 high, 50 remain and the box starts at 14 + (50 - 24) /
    // 2 = 27. A toggle's button is also capped at 24 and centred, so 40 high puts it at y = 8.
    const struct
    {
        juce::Component* control;
        juce::Component* caption; // null for a toggle
        juce::Component* widget;
        int w, h;
        R captionBounds, widgetBounds;
    } cases[] = {
        { knob.get(), &knob->caption, &knob->slider, 64, 76, R (0, 62, 64, 14), R (0, 0, 64, 62) },
        { knob.get(), &knob->caption, &knob->slider, 64, 10, R (0, 0, 64, 10), R (0, 0, 64, 0) },
        { choice.get(), &choice->caption, &choice->box, 120, 64, R (0, 0, 120, 14), R (0, 27, 120, 24) },
        { choice.get(), &choice->caption, &choice->box, 120, 38, R (0, 0, 120, 14), R (0, 14, 120, 24) },
        { choice.get(), &choice->caption, &choice->box, 120, 30, R (0, 0, 120, 14), R (0, 14, 120, 16) },
        { toggle.get(), nullptr, &toggle->button, 86, 20, R(), R (0, 0, 86, 20) },
        { toggle.get(), nullptr, &toggle->button, 86, 40, R(), R (0, 8, 86, 24) },
    };
    // The same control is resized from case to case, so this also shows that a layout does not
    // depend on the size before it.
    for (const auto& c : cases)
    {
        c.control->setSize (c.w, c.h);
        if (c.caption != nullptr)
        {
            EXPECT_EQ (c.caption->getBounds(), c.captionBounds) << c.w << " x " << c.h;
        }
        EXPECT_EQ (c.widget->getBounds(), c.widgetBounds) << c.w << " x " << c.h;
    }

    // Captions never take a click meant for the window behind them.
    for (juce::Component* caption : { (juce::Component*) &knob->caption, (juce::Component*) &choice->caption })
    {
        // Both start as true, so the check passes only if the call really clears them.
        bool self = true, children = true;
        caption->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self || children);
    }
}

// Counts what the host hears about one parameter.
struct HostWatch : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so the parameter must outlive the watch, and
    // changes made before the watch exists are not counted.
    explicit HostWatch (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~HostWatch() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        ++changes;
        // A host records automation between the start and end of a gesture, so a change that
        // arrives while none is open is counted separately.
        changesOutsideAGesture += openGestures == 0 ? 1 : 0;
        changedInThisGesture = true;
    }
    // A gesture counts in gesturesWithChanges when it ends, and only if a value arrived since the
    // last start; a plain click that moves nothing leaves the count alone. The deepest level tells
    // nested gestures from ones that follow each other.
    void parameterGestureChanged (int, bool starting) override
    {
        openGestures += starting ? 1 : -1;
        deepest = std::max (deepest, openGestures);
        if (starting)
            changedInThisGesture = false;
        else if (changedInThisGesture)
            ++gesturesWithChanges;
    }

    juce::AudioProcessorParameter& param;
    int openGestures = 0, deepest = 0, changes = 0, changesOutsideAGesture = 0, gesturesWithChanges = 0;
    bool changedInThisGesture = false;
};

TEST_F (ControlsTest, KnobsTakeTheFocusAndTheKeysAProducerExpects)
{
    auto knob = make<pv::ui::Knob> ("fxM_dist_drive");
    ASSERT_NE (knob, nullptr);
    auto& s = knob->slider;
    EXPECT_TRUE (s.getWantsKeyboardFocus());
    setPlain ("fxM_dist_drive", 0.5f);
    // Reads the parameter, not the slider, and expresses it as a position along the knob's travel,
    // the scale in which the key steps are given.
    const auto proportion = [&] { return s.valueToProportionOfLength (plainValue ("fxM_dist_drive")); };
    // The cases build on each other, so their order matters. From 0.5, two arrow keys add 0.01
    // each to reach 0.52, Shift makes the step ten times smaller and gives 0.519, and the page
    // keys move by 0.1 up to 0.619 and back. End and Home then jump to the limits.
    const struct
    {
        juce::KeyPress key;
        double expected;
    } cases[] = {
        { juce::KeyPress (juce::KeyPress::upKey), 0.51 },
        { juce::KeyPress (juce::KeyPress::rightKey), 0.52 },
        { juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), 0.519 },
        { juce::KeyPress (juce::KeyPress::pageUpKey), 0.619 },
        { juce::KeyPress (juce::KeyPress::pageDownKey), 0.519 },
        { juce::KeyPress (juce::KeyPress::endKey), 1.0 },
        { juce::KeyPress (juce::KeyPress::homeKey), 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription());
        EXPECT_TRUE (s.keyPressed (c.key));
        EXPECT_NEAR (proportion(), c.expected, 1.0e-4) << "the parameter follows";
        EXPECT_NEAR (s.getValue(), plainValue ("fxM_dist_drive"), 1.0e-5);
    }
    // Keys with Cmd belong to the window (undo, redo).
    EXPECT_FALSE (s.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
}

TEST_F (ControlsTest, ShiftOrCtrlDragTurnsAKnobTenTimesFiner)
{
    auto knob = make<pv::ui::Knob> ("fxM_dist_drive");
    ASSERT_NE (knob, nullptr);
    knob->setBounds (0, 0, 64, 78);
    auto& s = knob->slider;
    // Sends a press, one move and a release straight to the slider with hand-built events, so no
    // window is needed. The left button is added to whatever modifiers are asked for, and each
    // event carries the press position, from which a drag's distance is measured.
    const auto drag = [&s] (juce::ModifierKeys mods, float from, float to)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (float y, juce::ModifierKeys m)
        {
            return juce::MouseEvent (source, { 30.0f, y }, m.withFlags (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                     0.0f, 0.0f, 0.0f, 0.0f, &s, &s, now, { 30.0f, from }, now, 1, false);
        };
        s.mouseDown (event (from, mods));
        s.mouseDrag (event (to, mods));
        s.mouseUp (event (to, mods));
    };
    // Puts the knob back to 0.5 before each drag, so the three results start from the same place
    // and can be compared.
    const auto moved = [&] (juce::ModifierKeys mods)
    {
        setPlain ("fxM_dist_drive", 0.5f);
        const double before = s.valueToProportionOfLength (s.getValue());
        drag (mods, 40.0f, 15.0f); // 25 px up
        return s.valueToProportionOfLength (s.getValue()) - before;
    };
    const double plain = moved ({}), fine = moved (juce::ModifierKeys::shiftModifier),
                 ctrl = moved (juce::ModifierKeys::ctrlModifier);
    // 25 px for a tenth of the travel means about 250 px for all of it; with Shift or Ctrl the
    // same drag moves the knob by about 0.01.
    EXPECT_NEAR (plain, 0.1, 0.01);
    EXPECT_NEAR (fine, plain / 10.0, 0.002);
    EXPECT_NEAR (ctrl, plain / 10.0, 0.002);
}

TEST_F (ControlsTest, AKnobShowsItsValueUnderItWhereItHasRoomAndInItsCaptionWhileTurnedWhereNot)
{
    auto knob = make<pv::ui::Knob> ("fxM_dist_drive");
    ASSERT_NE (knob, nullptr);
    knob->setBounds (0, 0, 64, 78);
    EXPECT_TRUE (knob->showsValueLine());
    EXPECT_EQ (knob->captionText(), "DRIVE");
    // Only the size changes here: the same knob drops its value line when its bounds become too
    // small for it.
    knob->setBounds (0, 0, 40, 48);
    EXPECT_FALSE (knob->showsValueLine());
    // No bubble to cover the tooltip: the value is drawn by the knob itself.
    knob->slider.mouseEnter (juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob->slider,
        &knob->slider, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (knob->slider.getCurrentPopupDisplay(), nullptr);
}

TEST_F (ControlsTest, DoubleClickReturnsAKnobToItsDefaultInOneGesture)
{
    const auto* def = registry().find ("fxM_dly_fb");
    auto knob = make<pv::ui::Knob> ("fxM_dly_fb");
    // Moved away from the default so that the reset has something to change, and before the watch
    // is attached so that this move is not counted.
    setPlain ("fxM_dly_fb", 0.9f);

    HeadlessWindow window;
    window.addAndMakeVisible (*knob);
    knob->setBounds (0, 0, 64, 76);
    window.open (64, 76);
    // The value bubble would need a real desktop window.
    knob->slider.setPopupDisplayEnabled (false, false, nullptr);

    // Two quick clicks through the framework's own mouse handling: each press
    // and release is a gesture of its own; the double-click then resets the
    // value in one more.
    HostWatch watch (param ("fxM_dly_fb"));
    // The middle of the slider, which takes the upper 62 of the 76 px; the caption below it lets
    // clicks through.
    const juce::Point<float> onKnob (32.0f, 31.0f);
    window.press (onKnob);
    window.release (onKnob);
    window.press (onKnob);
    window.release (onKnob);

    EXPECT_NEAR (plainValue ("fxM_dly_fb"), def->defaultValue, 1.0e-4f);
    // The clicks themselves must not move the value, so the reset is the one change the host
    // hears.
    EXPECT_EQ (watch.changes, 1);
    EXPECT_EQ (watch.changesOutsideAGesture, 0);
    EXPECT_EQ (watch.gesturesWithChanges, 1);
    EXPECT_EQ (watch.deepest, 1) << "gestures never nest";
    EXPECT_EQ (watch.openGestures, 0);
}

// ---------------------------------------------------------------- panels

juce::Image renderPanel (const juce::String& title, int w, int h)
{
    // The panel is drawn straight into an image without a window, so pixels can be read at the
    // panel's own coordinates.
    pv::ui::Panel panel (title);
    panel.setSize (w, h);
    return renderOnWhite (panel);
}

bool isBadge (juce::Colour c)
{
    return sameColour (c, juce::Colour (0xff141518), 3);
}

TEST (Panel, DrawsAPocketWithItsTitleInCapitalsOnABadge)
{
    const auto im = renderPanel ("Frequency Shifter", 356, 192);
    keepSnapshot (im, "panel-frequency-shifter", 2);
    // Equal images for both spellings show that the title is drawn in capitals; the next line
    // shows that the comparison does notice a single different letter.
    EXPECT_TRUE (sameImage (im, renderPanel ("FREQUENCY SHIFTER", 356, 192)));
    EXPECT_FALSE (sameImage (im, renderPanel ("Frequency Shifted", 356, 192)));

    EXPECT_EQ (im.getPixelAt (178, 100), pv::hw::col::pocket);
    // The badge stands 19.5 high from y = 5.25, just as wide as its text needs.
    EXPECT_TRUE (isBadge (im.getPixelAt (11, 6)));
    // From 5.25 to 24.75 the badge covers rows 6 to 23 completely. Rows 5 and 24 are only partly
    // covered and blend with what is behind them, so the probes outside use 4 and 25.
    EXPECT_TRUE (isBadge (im.getPixelAt (11, 23)));
    EXPECT_FALSE (isBadge (im.getPixelAt (11, 4)));
    EXPECT_FALSE (isBadge (im.getPixelAt (11, 25)));
    // Together with the probe at x = 100 this brackets the badge's right edge: it ends somewhere
    // between 100 and 200, well short of the panel's width.
    EXPECT_FALSE (isBadge (im.getPixelAt (200, 15)));
    EXPECT_TRUE (isBadge (im.getPixelAt (100, 7)));
}

TEST (Panel, ShortAndNarrowPanelsShrinkTheBadge)
{
    // 20 high: the title area is 14 high and the badge 14 high from y = 2.25.
    const auto shortPanel = renderPanel ("Delay", 200, 20);
    // The badge ends at 16.25, so rows 3 to 15 are fully covered and rows 1 and 17 are clear of
    // it.
    EXPECT_TRUE (isBadge (shortPanel.getPixelAt (11, 3)));
    EXPECT_TRUE (isBadge (shortPanel.getPixelAt (11, 15)));
    EXPECT_FALSE (isBadge (shortPanel.getPixelAt (11, 1)));
    EXPECT_FALSE (isBadge (shortPanel.getPixelAt (11, 17)));

    // Too narrow for its title: the badge runs to 1 px short of the edge.
    const auto narrow = renderPanel ("Frequency Shifter", 60, 100);
    keepSnapshot (narrow, "panel-narrow");
    // On a panel 60 wide the badge ends at x = 59, which makes pixel 59 the first one outside it.
    EXPECT_TRUE (isBadge (narrow.getPixelAt (57, 14)));
    EXPECT_FALSE (isBadge (narrow.getPixelAt (59, 14)));
}

TEST (Panel, LetsClicksThroughToTheWindow)
{
    pv::ui::Panel panel ("Chorus");
    bool self = true, children = true;
    panel.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    // The capitals are a matter of drawing only; the stored title keeps its spelling.
    EXPECT_EQ (panel.title, "Chorus");
}

// A whole module's worth of controls on its panel, as the window shows them,
// for looking at the result.
TEST_F (ControlsTest, AModulePanelRendersItsControls)
{
    // Declared before the page and the controls, so it is destroyed after everything that draws
    // with it.
    pv::ui::OrangeChromeLook look;
    juce::Component page;
    page.setLookAndFeel (&look);
    page.setSize (372, 208);
    pv::ui::Panel panel ("Compressor");
    page.addAndMakeVisible (panel);
    panel.setBounds (8, 8, 356, 192);

    // Adding a component to the page does not hand over ownership, so the controls are kept here.
    // Being declared after the page, they are destroyed first and take themselves off it.
    std::vector<std::unique_ptr<juce::Component>> owned;
    const char* ids[] = { "fxM_comp_on",  "fxM_comp_mode", "fxM_comp_thresh", "fxM_comp_ratio",
                          "fxM_comp_amt", "fxM_comp_atk",  "fxM_comp_rel",    "fxM_comp_gain" };
    setPlain ("fxM_comp_on", 1.0f);
    for (const char* id : ids)
    {
        owned.push_back (pv::ui::makeControl (state(), id, registry()));
        page.addAndMakeVisible (*owned.back());
    }
    // The switch must stay first in ids: it alone goes into the panel's title row at the right,
    // starting at x = 266, while the loop below places all the others.
    owned[0]->setBounds (8 + 340 - 82, 9, 86, 20);
    for (size_t i = 1; i < owned.size(); ++i)
    {
        // Five to a row in steps of 68 by 80: the first control after the switch lands at 16, 36,
        // and the sixth has k = 5 and starts the second row at 16, 116. That row ends at y = 192,
        // inside the panel's bottom edge at 200.
        const int k = (int) i - 1;
        owned[i]->setBounds (16 + (k % 5) * 68, 36 + (k / 5) * 80, 64, 76);
    }

    const auto im = drawOnWhite (372, 208,
                                 [&] (juce::Graphics& g)
                                 {
                                     // A plain component paints no background of its own, so the
                                     // body colour goes down before the page and its children.
                                     g.fillAll (pv::hw::col::body);
                                     page.paintEntireComponent (g, false);
                                 });
    keepSnapshot (im, "module-compressor", 2);

    // The switch is on: its dot is orange; the threshold knob (-48..0) shows an arc.
    EXPECT_TRUE (sameColour (im.getPixelAt (8 + 340 - 82 + 10, 19), pv::ui::C::orange, 4));
    page.setLookAndFeel (nullptr);
}

} // namespace
