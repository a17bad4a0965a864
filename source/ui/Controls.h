#pragma once

#include "Params/ParamDef.h"
#include "ui/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace pv::ui
{

// The three controls the window is made of. Each binds one widget to one host
// parameter through a ParameterLink, so the host, the history and the control
// always agree. The definition is read only while constructing.

// A rotary knob with its caption underneath.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    void resized() override;

    juce::Slider slider;
    juce::Label caption;
    std::unique_ptr<SliderLink> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// A drop-down list with its caption above.
class Choice : public juce::Component
{
public:
    Choice (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    void resized() override;

    juce::ComboBox box;
    juce::Label caption;
    std::unique_ptr<ComboBoxLink> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

// A switch; its button text is its caption.
class Toggle : public juce::Component
{
public:
    Toggle (juce::AudioProcessorValueTreeState& state, const ParamDef& def);
    void resized() override;

    juce::ToggleButton button;
    std::unique_ptr<ButtonLink> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

// Builds the control that suits the parameter registered under id (the full
// id, with its "fxM_" prefix where it has one): a Choice for a choice, a
// Toggle for a switch, a Knob for everything else. Returned invisible and
// without bounds; the caller adds, shows and places it.
std::unique_ptr<juce::Component> makeControl (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                              const Registry& registry);

} // namespace pv::ui
