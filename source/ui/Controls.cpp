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

int widthOf (const juce::Font& f, const juce::String& text)
{
    return (int) std::ceil (juce::GlyphArrangement::getStringWidth (f, text));
}
} // namespace

Knob::Knob (juce::AudioProcessorValueTreeState& state, const ParamDef& def)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setPopupDisplayEnabled (true, true, nullptr, 2000);
    if (def.range.start < 0.0f && def.range.end > 0.0f)
        slider.getProperties().set ("bipolar", true);

    // Takes the range, the text conversion and the current value from the parameter.
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<SliderLink> (*p, slider);
    slider.setDoubleClickReturnValue (true, (double) def.defaultValue);

    styleCaption (caption, def, juce::Justification::centred);
    setHelp (*this, slider, def);

    addAndMakeVisible (slider);
    addAndMakeVisible (caption);
}

void Knob::placeCaptionBeside()
{
    captionBeside = true;
    caption.setBorderSize ({ 1, 2, 1, 2 });
    resized();
}

int Knob::captionWidth (float squeeze) const
{
    const float text = juce::GlyphArrangement::getStringWidth (caption.getFont(), caption.getText()) * squeeze;
    return (int) std::ceil (text) + caption.getBorderSize().getLeftAndRight() + 2;
}

void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    if (captionBeside)
    {
        const int c = juce::jmin (w, captionWidth());
        caption.setBounds (0, 0, c, h);
        slider.setBounds (c, 0, w - c, h);
        return;
    }
    const int c = juce::jmin (h, 14);
    caption.setBounds (0, h - c, w, c);
    slider.setBounds (0, 0, w, h - c);
}

Choice::Choice (juce::AudioProcessorValueTreeState& state, const ParamDef& def)
{
    box.addItemList (def.choices, 1);
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<ComboBoxLink> (*p, box);

    styleCaption (caption, def, juce::Justification::centredLeft);
    setHelp (*this, box, def);

    addAndMakeVisible (box);
    addAndMakeVisible (caption);
}

int Choice::widthForLongestEntry()
{
    const auto f = getLookAndFeel().getComboBoxFont (box);
    int widest = 0;
    for (int i = 0; i < box.getNumItems(); ++i)
        widest = juce::jmax (widest, widthOf (f, box.getItemText (i)));
    return widest + OrangeChromeLook::comboBoxTextMargin;
}

void Choice::resized()
{
    const int w = getWidth(), h = getHeight();
    const int c = juce::jmin (h, 14);
    const int area = h - c;
    const int b = juce::jmin (area, 24);
    caption.setBounds (0, 0, w, c);
    box.setBounds (0, c + (area - b) / 2, w, b);
}

Toggle::Toggle (juce::AudioProcessorValueTreeState& state, const ParamDef& def)
{
    button.setButtonText (def.label);
    if (auto* p = state.getParameter (def.id))
        attachment = std::make_unique<ButtonLink> (*p, button);
    setHelp (*this, button, def);
    addAndMakeVisible (button);
}

int Toggle::widthForCaption() const
{
    return widthOf (OrangeChromeLook::toggleFont(), button.getButtonText()) + OrangeChromeLook::toggleTextMargin;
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
