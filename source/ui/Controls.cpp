/*
 * Binds sliders, drop-downs and switches to host parameters and keeps caption, text size and grey
 * state in step with the widget. makeControl looks an id up and picks the class; the constructor
 * then fills the widget, links it to its parameter and sets the caption and tooltip. What the
 * drawing depends on ("ignored", "textScale", "valueLine", "motion") is stored as properties on
 * the widget itself, where code that is handed just the widget, such as hardwareKnobStyleFor, can
 * read it. Widths are measured at the current text scale, so set the scale before asking for a
 * width.
 */
#include "ui/Controls.h"

#include "ui/Fonts.h"
#include "ui/OrangeChromeLook.h"
#include "ui/Palette.h"

namespace pv::ui
{

namespace
{
void styleCaption (juce::Label& caption, const ParamDef& def, juce::Justification justification)
{
    caption.setText (def.label, juce::dontSendNotification);
    caption.setJustificationType (justification);
    caption.setFont (font (10.5f, true));
    caption.setColour (juce::Label::textColourId, C::textDim);
    // Clicks on a caption belong to whatever lies behind it.
    caption.setInterceptsMouseClicks (false, false);
}

// The caption lets the mouse through to the control, so both carry the tip.
void setHelp (juce::SettableTooltipClient& control, juce::SettableTooltipClient& widget, const ParamDef& def)
{
    control.setTooltip (def.help);
    widget.setTooltip (def.help);
}

// Rounds up, so a box of this width is never a fraction of a pixel short: 41.2 becomes 42.
int widthOf (const juce::Font& f, const juce::String& text)
{
    return (int) std::ceil (juce::GlyphArrangement::getStringWidth (f, text));
}
} // namespace

KnobSlider::KnobSlider()
{
    setWantsKeyboardFocus (true);
    // Only the Tab key brings the focus ring; a click does not.
    setMouseClickGrabsKeyboardFocus (false);
    // Ctrl means fine here, not the framework's velocity mode.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false hands the key on to the parent, so shortcuts with these modifiers still work
    // while a knob has the focus.
    if (mods.isCommandDown() || mods.isAltDown() || mods.isCtrlDown())
        return false;
    const double now = valueToProportionOfLength (getValue());
    // Steps are shares of the travel, not amounts of the value, so on a skewed range a key turns
    // the knob equally far at either end.
    const double step = mods.isShiftDown() ? 0.001 : 0.01;
    double next = now;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey)
        next = now + step;
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        next = now - step;
    else if (code == juce::KeyPress::pageUpKey)
        next = now + 0.1;
    else if (code == juce::KeyPress::pageDownKey)
        next = now - 0.1;
    else if (code == juce::KeyPress::homeKey)
        next = 0.0;
    else if (code == juce::KeyPress::endKey)
        next = 1.0;
    else
        return false;

    auto value = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, next));
    // A stepped parameter still moves one step per key press.
    if (juce::approximatelyEqual (snapValue (value, notDragging), getValue()) && code != juce::KeyPress::homeKey &&
        code != juce::KeyPress::endKey && getInterval() > 0.0)
        value = getValue() + (next > now ? getInterval() : -getInterval());
    value = juce::jlimit (getMinimum(), getMaximum(), value);
    if (onKeyStep)
        onKeyStep (value);
    else
        setValue (value, juce::sendNotificationSync);
    return true;
}

void KnobSlider::mouseDown (const juce::MouseEvent& e)
{
    // The mode is remembered so that mouseDrag can tell when a modifier changes. A drag of 25
    // pixels covers 10 % of the travel at the normal pace and 1 % at the fine one.
    fine = e.mods.isShiftDown() || e.mods.isCtrlDown();
    setMouseDragSensitivity (fine ? fineDragPixels : dragPixels);
    juce::Slider::mouseDown (e);
}

void KnobSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Pressing or releasing the modifier mid-drag goes on from where the knob
    // stands, at the new pace, instead of jumping.
    const bool wantFine = e.mods.isShiftDown() || e.mods.isCtrlDown();
    if (wantFine != fine)
    {
        fine = wantFine;
        setMouseDragSensitivity (fine ? fineDragPixels : dragPixels);
        // Makes the current value and pointer position the new start of the drag, since the slider
        // measures movement from there. After 25 normal pixels (10 %), 25 fine ones add 1 %;
        // without the restart all 50 would count as fine and the knob would fall back to 2 %.
        juce::Slider::mouseDown (e);
    }
    juce::Slider::mouseDrag (e);
}

Knob::Knob (juce::AudioProcessorValueTreeState& state, const ParamDef& def) : label (def.label)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The value stands under the knob or in its caption; a bubble would cover
    // the tooltip and the next knob (and shows as a black square where no
    // compositor draws its shadow).
    slider.setPopupDisplayEnabled (false, false, nullptr);
    // hardwareKnobStyleFor falls back on this flag when the slider's own range does not cross
    // zero.
    if (def.range.start < 0.0f && def.range.end > 0.0f)
        slider.getProperties().set ("bipolar", true);

    // Takes the range, the text conversion and the current value from the parameter.
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<SliderLink> (*p, slider);
    slider.setDoubleClickReturnValue (true, (double) def.defaultValue);
    // A key press has no drag start and end around it, so the link is given the change as a
    // complete gesture. Without a parameter the slider still moves, just unbound.
    slider.onKeyStep = [this] (double v)
    {
        if (attachment != nullptr)
            attachment->setValueAsCompleteGesture (v);
        else
            slider.setValue (v, juce::sendNotificationSync);
    };
    slider.onValueChange = [this] { refreshCaption(); };
    slider.onDragStart = [this] { refreshCaption(); };
    slider.onDragEnd = [this] { refreshCaption(); };
    // The slider covers its part of this component and takes the mouse there, so the knob has to
    // listen in to learn when the pointer enters or leaves it.
    slider.addMouseListener (this, false);

    styleCaption (caption, def, juce::Justification::centred);
    setHelp (*this, slider, def);

    addAndMakeVisible (slider);
    addAndMakeVisible (caption);
}

// The link is declared after the slider and is therefore destroyed before it, while the slider it
// was given still exists. Keep the members in that order.
Knob::~Knob()
{
    slider.removeMouseListener (this);
}

void Knob::setTextScale (float scale)
{
    if (juce::approximatelyEqual (scale, textScale))
        return;
    textScale = scale;
    // Scaled from the base size, not from the current font, so repeated calls do not add up: 1.5
    // always gives 15.75.
    caption.setFont (font (10.5f * scale, true));
    // The caption strip changes height even when the component's own bounds do not, so the layout
    // is redone by hand.
    resized();
}

int Knob::captionHeight() const
{
    return juce::roundToInt (14.0f * textScale);
}

bool Knob::showsValueLine() const
{
    // Written by resized(); before the first layout the property is missing and reads as false.
    return (bool) slider.getProperties()["valueLine"];
}

void Knob::refreshCaption()
{
    // Asks the slider, not the whole component: resting the pointer on the caption keeps the
    // label.
    const bool busy = slider.isMouseOverOrDragging() || slider.isMouseButtonDown();
    const auto text = busy && !showsValueLine() ? slider.getTextFromValue (slider.getValue()) : label;
    if (caption.getText() != text)
        caption.setText (text, juce::dontSendNotification);
}

void Knob::setIgnored (bool ignored)
{
    if ((bool) slider.getProperties()["ignored"] == ignored)
        return;
    // The slider stays enabled and is only marked. Changing a property does not redraw anything,
    // hence the repaint below.
    slider.getProperties().set ("ignored", ignored);
    caption.setColour (juce::Label::textColourId, ignored ? C::textDim.withAlpha (0.55f) : C::textDim);
    slider.repaint();
}

void Knob::showMotionAt (double proportion)
{
    auto& props = slider.getProperties();
    // A missing property means no marker, so removing it is what hides the marker.
    const juce::var now = props["motion"];
    if (proportion < 0.0)
    {
        if (!now.isVoid())
        {
            props.remove ("motion");
            slider.repaint();
        }
        return;
    }
    // Compared with the last position drawn, not the last one passed in, so a slow drift still
    // shows: from 0.500, a call with 0.501 is skipped and one with 0.503 is drawn.
    if (now.isVoid() || std::abs ((double) now - proportion) > 0.002)
    {
        props.set ("motion", proportion);
        slider.repaint();
    }
}

void Knob::placeCaptionBeside()
{
    captionBeside = true;
    caption.setBorderSize ({ 1, 2, 1, 2 });
    resized();
}

int Knob::captionWidth (float squeeze) const
{
    // A text 50 pixels wide at a squeeze of 0.8 needs 40, plus the label's side borders and 2
    // pixels to spare.
    const float text = juce::GlyphArrangement::getStringWidth (caption.getFont(), caption.getText()) * squeeze;
    return (int) std::ceil (text) + caption.getBorderSize().getLeftAndRight() + 2;
}

void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    if (captionBeside)
    {
        // The caption in the upper half: the window puts a level meter under it.
        const int c = juce::jmin (w, captionWidth());
        caption.setBounds (0, 0, c, h / 2 + 2);
        slider.setBounds (c, 0, w - c, h);
        slider.getProperties().set ("valueLine", h >= valueLineFrom);
        refreshCaption();
        return;
    }
    // The strip is capped at the control's height, so the slider's height cannot go negative.
    const int c = juce::jmin (h, captionHeight());
    caption.setBounds (0, h - c, w, c);
    slider.setBounds (0, 0, w, h - c);
    // Set before refreshCaption(), which reads it. At scale 1 a height of 60 leaves 46 for the
    // slider and shows the value line; 57 leaves 43, so the caption shows the value on hover
    // instead.
    slider.getProperties().set ("valueLine", h - c >= valueLineFrom);
    refreshCaption();
}

Choice::Choice (juce::AudioProcessorValueTreeState& state, const ParamDef& def)
{
    // Ids start at 1 because a combo box reserves 0 for "nothing selected". The list is filled
    // before the link is made, so the link finds its entries in place.
    box.addItemList (def.choices, 1);
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<ComboBoxLink> (*p, box);

    styleCaption (caption, def, juce::Justification::centredLeft);
    setHelp (*this, box, def);

    addAndMakeVisible (box);
    addAndMakeVisible (caption);
}

void Choice::setIgnored (bool ignored)
{
    if ((bool) box.getProperties()["ignored"] == ignored)
        return;
    box.getProperties().set ("ignored", ignored);
    caption.setColour (juce::Label::textColourId, ignored ? C::textDim.withAlpha (0.55f) : C::textDim);
    box.setAlpha (ignored ? 0.6f : 1.0f);
}

void Choice::setTextScale (float scale)
{
    if (juce::approximatelyEqual (scale, textScale))
        return;
    textScale = scale;
    caption.setFont (font (10.5f * scale, true));
    // Overwrites any smaller scale left by fitEntriesTo, so a crowded row has to be fitted again
    // after the scale changes.
    box.getProperties().set ("textScale", scale);
    resized();
}

void Choice::fitEntriesTo (int boxWidth)
{
    const int natural = widthForLongestEntry();
    float scale = textScale;
    if (boxWidth < natural)
    {
        // The margin does not shrink with the font, so only the text parts are compared. At scale
        // 1, a text of 100 in a room of 80 gives 0.776; in a room of 60 it would give 0.582 and is
        // held at 0.7.
        const float text = (float) (natural - OrangeChromeLook::comboBoxTextMargin);
        const float room = (float) (boxWidth - OrangeChromeLook::comboBoxTextMargin);
        // Glyph widths do not shrink exactly with the height: a little margin.
        scale = juce::jmax (0.7f * textScale, textScale * room / text * 0.97f);
    }
    box.getProperties().set ("textScale", scale);
    // Called directly because the box's bounds may be unchanged, and it must still lay its text
    // out again in the new font.
    box.resized();
}

int Choice::widthForLongestEntry()
{
    // Measured at the window's text size, not at a size a crowded row shrank it to.
    auto& props = box.getProperties();
    const juce::var shown = props["textScale"];
    props.set ("textScale", textScale);
    const auto f = getLookAndFeel().getComboBoxFont (box);
    // Puts back exactly what was there, missing property included, so that measuring does not undo
    // a fitted row. A list without entries measures as the bare margin.
    if (shown.isVoid())
        props.remove ("textScale");
    else
        props.set ("textScale", shown);
    int widest = 0;
    for (int i = 0; i < box.getNumItems(); ++i)
        widest = juce::jmax (widest, widthOf (f, box.getItemText (i)));
    return widest + OrangeChromeLook::comboBoxTextMargin;
}

void Choice::resized()
{
    const int w = getWidth(), h = getHeight();
    const int c = juce::jmin (h, juce::roundToInt (14.0f * textScale));
    const int area = h - c;
    // The box is centred in what the caption leaves: at scale 1 and height 50 the caption takes
    // 14, the box 24, and the box starts at 20.
    const int b = juce::jmin (area, juce::roundToInt (24.0f * textScale));
    caption.setBounds (0, 0, w, c);
    box.setBounds (0, c + (area - b) / 2, w, b);
}

Toggle::Toggle (juce::AudioProcessorValueTreeState& state, const ParamDef& def)
{
    button.setButtonText (def.label);
    button.setMouseClickGrabsKeyboardFocus (false);
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<ButtonLink> (*p, button);
    setHelp (*this, button, def);
    addAndMakeVisible (button);
}

int Toggle::widthForCaption() const
{
    return widthOf (OrangeChromeLook::toggleFont (button), button.getButtonText()) + OrangeChromeLook::toggleTextMargin;
}

void Toggle::setTextScale (float scale)
{
    const juce::var now = button.getProperties()["textScale"];
    // The scale lives only in the property, so the first call goes through even when it passes 1.
    if (!now.isVoid() && juce::approximatelyEqual ((float) now, scale))
        return;
    button.getProperties().set ("textScale", scale);
    button.repaint();
}

void Toggle::resized()
{
    const int w = getWidth(), h = getHeight();
    const int b = juce::jmin (h, 24);
    button.setBounds (0, (h - b) / 2, w, b);
}

std::unique_ptr<juce::Component> makeControl (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                              const Registry& registry)
{
    const auto* def = registry.find (id);
    // The window builds its controls from fixed id lists; an unknown id is a typo.
    jassert (def != nullptr);
    // The assertion vanishes in release builds, where an unknown id yields an empty pointer that
    // the caller has to expect.
    if (def == nullptr)
        return {};

    switch (def->type)
    {
        case ParamDef::choice: return std::make_unique<Choice> (state, *def);
        case ParamDef::toggle: return std::make_unique<Toggle> (state, *def);
        default: return std::make_unique<Knob> (state, *def);
    }
}

} // namespace pv::ui
