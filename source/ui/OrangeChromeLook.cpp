/*
 * Draws the window's standard controls and supplies their fonts; the framework calls these
 * overrides when it paints or lays out a component. Buttons and combo boxes share the keycap
 * drawing, while knobs go to the hardware knob code and get their value line and Motion marker
 * added on top. Single controls are tuned through component properties: textScale, accent,
 * bipolar, valueLine and motion. They are read on each call and not kept here, so a changed
 * property shows only once the component is painted or laid out again.
 */
#include "ui/OrangeChromeLook.h"

#include "ui/Fonts.h"
#include "ui/HardwareKnob.h"
#include "ui/Keycap.h"
#include "ui/Palette.h"

namespace pv::ui
{

OrangeChromeLook::OrangeChromeLook()
{
    // These are fallbacks looked up by id: a component that has set its own colour for an id keeps
    // that one.
    setColour (juce::ResizableWindow::backgroundColourId, C::bg);
    setColour (juce::PopupMenu::backgroundColourId, C::panel);
    setColour (juce::PopupMenu::textColourId, C::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, C::orange);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
    setColour (juce::PopupMenu::headerTextColourId, C::orangeHi);
    setColour (juce::ComboBox::textColourId, juce::Colours::white);
    setColour (juce::ComboBox::arrowColourId, C::orangeLo);
    setColour (juce::Label::textColourId, C::text);
    setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    setColour (juce::ScrollBar::thumbColourId, C::orange);
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colours::white);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colours::white);
    setColour (juce::TooltipWindow::outlineColourId, C::orange);
    setColour (juce::BubbleComponent::outlineColourId, C::orange);
    setColour (juce::TooltipWindow::textColourId, C::text);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    setColour (juce::TextEditor::textColourId, C::text);
    setColour (juce::TextEditor::outlineColourId, C::chromeLo);
    setColour (juce::Slider::textBoxTextColourId, C::text);
    setColour (juce::AlertWindow::backgroundColourId, C::panel);
    setColour (juce::AlertWindow::textColourId, C::text);
}

OrangeChromeLook::~OrangeChromeLook() = default;

juce::Font OrangeChromeLook::toggleFont (const juce::Button& button)
{
    // A property that was not set reads as void, which would convert to 0 and give text of no
    // height, so it counts as a factor of 1.
    const juce::var scale = button.getProperties()["textScale"];
    return font (12.0f * (scale.isVoid() ? 1.0f : (float) scale), true);
}

void OrangeChromeLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The accent property keeps a key lit whatever its toggle state.
    const bool lit = button.getToggleState() || (bool) button.getProperties()["accent"];
    const bool hover = shouldDrawButtonAsHighlighted && button.isEnabled();
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // The margins leave room for the shadow and the press: an unpressed shadow ends at h - 2 + 1.4
    // = h - 0.6, a pressed cap at h - 1.2, both inside the button.
    hw::drawKeycap (g, { 1.5f, 2.0f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 4.0f) }, lit, hover,
                    shouldDrawButtonAsDown, 4.5f);
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds().toFloat());
}

juce::Font OrangeChromeLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 14 px up to keys 30 high, growing with taller keys in a larger window.
    const float h = (float) buttonHeight;
    // On low keys the first term wins, so the text still fits: a key 20 high gets 11 px, while one
    // 40 high gets 18.
    return font (juce::jmin (0.55f * h, juce::jmax (14.0f, 0.45f * h)), true);
}

void OrangeChromeLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                         bool shouldDrawButtonAsHighlighted, bool)
{
    const float w = juce::jmax (0.0f, (float) button.getWidth() - 2.0f);
    const float h = juce::jmax (0.0f, (float) button.getHeight() - 2.0f);
    // With room enough d is 18, which starts the caption at 19 + 4 = 23 and ends it 1 px short of
    // the right edge. toggleTextMargin is built on these figures, so the two must change together.
    const float d = juce::jmin (w, 18.0f, h);
    const juce::Rectangle<float> dot ((d - 12.0f) / 2.0f + 1.0f, (h - 12.0f) / 2.0f + 1.0f, 12.0f, 12.0f);
    const bool on = button.getToggleState();

    if (on)
    {
        g.setColour (C::orange.withAlpha ((juce::uint8) 0x59));
        // The halo is 12 + 2 * 3 = 18 px across, as wide as d at its largest, so it stays clear of
        // the caption.
        g.fillEllipse (dot.expanded (3.0f));
        g.setColour (C::orange);
    }
    else
    {
        g.setColour (C::dark);
    }
    g.fillEllipse (dot);

    g.setColour (C::chrome);
    g.drawEllipse (dot, 1.2f);

    g.setColour (on || shouldDrawButtonAsHighlighted ? C::text : C::textDim);
    g.setFont (toggleFont (button));
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (juce::roundToInt (d + 1.0f) + 4, 1,
                                            juce::jmax (0, juce::roundToInt (w - d) - 4), juce::roundToInt (h)),
                      juce::Justification::centredLeft, 1);
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getLocalBounds().toFloat());
}

void OrangeChromeLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (C::panel);
    g.setColour (C::orange);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font OrangeChromeLook::getPopupMenuFont()
{
    return font (14.0f, false);
}

void OrangeChromeLook::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                     juce::ComboBox& box)
{
    const float w = (float) width, h = (float) height;
    const juce::Rectangle<float> cap (1.0f, 1.5f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 3.0f));
    // Passing true counts the children too; otherwise the hover would be lost over the label,
    // which covers most of the box.
    hw::drawKeycap (g, cap, false, box.isMouseOver (true), isButtonDown, 4.0f);

    if (box.hasKeyboardFocus (false))
    {
        g.setColour (C::orange);
        g.drawRoundedRectangle (cap, 4.0f, 1.2f);
    }

    // Close to the right edge, so even the longest entry keeps some air
    // before it.
    const float cx = w - 10.0f, cy = h / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (cx - 3.5f, cy - 2.0f, cx + 3.5f, cy - 2.0f, cx, cy + 2.5f);
    g.setColour (C::orange);
    g.fillPath (arrow);
}

juce::Font OrangeChromeLook::getComboBoxFont (juce::ComboBox& box)
{
    // A box in a larger window carries the factor its text grows by.
    const juce::var scale = box.getProperties()["textScale"];
    return font (12.5f * (scale.isVoid() ? 1.0f : (float) scale), true);
}

void OrangeChromeLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends at 4 + width - 20, 16 px short of the right edge, and the arrow begins 13.5
    // px short of it. comboBoxTextMargin adds up this 20 and the label's side borders, so keep
    // them in step.
    label.setBounds (4, 0, box.getWidth() - 20, box.getHeight());
    // A narrow border leaves the entry's text as much of the box as the arrow
    // allows. Both setters repaint only when something actually changes.
    label.setBorderSize ({ 1, 2, 1, 2 });
    label.setFont (getComboBoxFont (box));
}

void OrangeChromeLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                         float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The track takes the middle half of the height: 20 high gives q = 5 and a track of 10.
    const float h = (float) height, q = 0.25f * h;
    const juce::Rectangle<float> track ((float) x + 1.0f, (float) y + q, juce::jmax (0.0f, (float) width - 2.0f),
                                        juce::jmax (0.0f, h - 2.0f * q));
    g.setColour (C::dark);
    g.fillRoundedRectangle (track, 3.0f);

    // A bipolar slider fills from its middle towards either side, so start can lie right of pos;
    // sorting the two below keeps the width from going negative.
    const float start = (bool) slider.getProperties()["bipolar"] ? track.getCentreX() : track.getX();
    // sliderPos is a pixel position and not a proportion, hence the clamp to the track's edges.
    const float pos = juce::jlimit (track.getX(), track.getRight(), sliderPos);
    const float lo = juce::jmin (start, pos), hi = juce::jmax (start, pos);
    g.setColour (C::orange);
    g.fillRoundedRectangle ({ lo, track.getY(), hi - lo, track.getHeight() }, 3.0f);

    g.setColour (C::chromeLo);
    g.drawRoundedRectangle (track, 3.0f, 1.0f);
}

void OrangeChromeLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                         juce::Slider& slider)
{
    const auto style = hardwareKnobStyleFor (slider, C::orange);
    const auto& props = slider.getProperties();
    auto square = juce::Rectangle<float> ((float) x + 2.0f, (float) y + 2.0f, juce::jmax (0.0f, (float) width - 4.0f),
                                          juce::jmax (0.0f, (float) height - 4.0f));

    // With a value line the knob keeps its size where the square leaves room
    // and moves up; in a tight square it shrinks just enough.
    juce::Rectangle<float> line;
    if ((bool) props["valueLine"])
    {
        // A fifth of the shorter side: a square of 80 gives a line of 16.
        const float lineHeight = juce::jlimit (10.0f, 20.0f, juce::jmin (square.getWidth(), square.getHeight()) * 0.2f);
        line = juce::Rectangle<float> ((float) x, square.getBottom() - lineHeight + 1.0f, (float) width, lineHeight);
        const float room = juce::jmax (0.0f, square.getHeight() - lineHeight);
        // The ring takes up side * style.size, so room / style.size is the largest side whose ring
        // fits above the line. With a square of 80 and a line of 16, a size of 0.8 allows 64 / 0.8
        // = 80 and nothing shrinks, while 0.9 allows only 71.1.
        const float side = juce::jmin (square.getWidth(), square.getHeight(), room / style.size);
        const float ringBottom = line.getY() - 1.0f;
        const float ring = side * style.size;
        // Placed by the ring and not by the square, whose empty margin may reach into the value
        // line when the size is below 1.
        square = juce::Rectangle<float> (side, side).withCentre ({ square.getCentreX(), ringBottom - ring / 2.0f });
    }
    drawHardwareKnob (g, square, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, style);

    // Where Motion has the knob now: a dot on the ring, and a faint arc from
    // the knob's own setting to it.
    const juce::var motion = props["motion"];
    // Tested for void and not for truth, because 0 is a real position at the start of the range.
    if (!motion.isVoid())
    {
        const float ringR = knobRingRadius (square, style);
        if (ringR > 3.0f)
        {
            const float cx = square.getCentreX(), cy = square.getCentreY();
            const float range = rotaryEndAngle - rotaryStartAngle;
            const float own = rotaryStartAngle + range * juce::jlimit (0.0f, 1.0f, sliderPosProportional);
            const float moved = rotaryStartAngle + range * juce::jlimit (0.0f, 1.0f, (float) (double) motion);
            // Sets the marker's scale from the ring: a radius of 40 gives 2.87, and below about
            // 21.9 it stays at 1.6 so the dot remains visible.
            const float t = juce::jmax (0.07f * (ringR + 1.0f), 1.6f);
            juce::Path arc;
            // The arc is drawn from the smaller angle to the larger, whichever side Motion has
            // moved to, and lies t outside the ring.
            arc.addCentredArc (cx, cy, ringR + t, ringR + t, 0.0f, juce::jmin (own, moved), juce::jmax (own, moved),
                               true);
            g.setColour (C::orange.withAlpha (0.6f));
            g.strokePath (arc, juce::PathStrokeType (1.2f));
            const float d = 2.8f * t;
            // Angles run clockwise from twelve o'clock and y grows downwards, so the sine gives x
            // and the negative cosine y: angle 0 puts the dot at the top.
            const juce::Point<float> p (cx + ringR * std::sin (moved), cy - ringR * std::cos (moved));
            g.setColour (C::dark);
            // A dark disc 1 px larger all round sets the dot off from the ring beneath it.
            g.fillEllipse (p.x - d / 2.0f - 1.0f, p.y - d / 2.0f - 1.0f, d + 2.0f, d + 2.0f);
            g.setColour (C::orangeHi);
            g.fillEllipse (p.x - d / 2.0f, p.y - d / 2.0f, d, d);
        }
    }

    // The rectangle stays empty when no value line was asked for.
    if (!line.isEmpty())
    {
        g.setColour (style.enabled ? C::text : C::textDim);
        g.setFont (font (line.getHeight() * 0.82f, true));
        // A long value may be squeezed to 80 % of its width before it is cut short.
        g.drawFittedText (slider.getTextFromValue (slider.getValue()), line.toNearestInt(),
                          juce::Justification::centred, 1, 0.8f);
    }

    if (slider.hasKeyboardFocus (false))
        drawFocusRing (g, juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height));
}

void OrangeChromeLook::drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (C::orange);
    // Half of the 1.6 px stroke falls outside its path; the inset of 1 keeps that 0.8 within the
    // area.
    g.drawRoundedRectangle (area.reduced (1.0f), 4.0f, 1.6f);
}

} // namespace pv::ui
