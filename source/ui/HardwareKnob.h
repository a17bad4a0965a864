#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pv::ui
{

// How one machined knob is drawn.
struct HardwareKnobStyle
{
    juce::Colour accent;  // the value arc
    float size = 0.74f;   // outer diameter as a share of the bounds' smaller side
    bool bipolar = false; // the arc grows from `centre` instead of the start of the travel
    float centre = 0.5f;  // 0..1 along the travel
    bool enabled = true;  // the slider and all its parents are enabled, and its module uses it
};

// The ring's colours: the travel, and the dark edge under the value arc, each
// at least 3:1 against the panels the knobs stand on.
inline const juce::Colour knobTrack { 0xff767c83 };
inline const juce::Colour knobArcEdge { 0xffb8460a };

// Bipolar when the slider's range crosses 0 (the arc then starts at 0) or when
// the slider carries the property "bipolar".
HardwareKnobStyle hardwareKnobStyleFor (juce::Slider& slider, juce::Colour accent);

// Where on the ring a knob is drawn into bounds: its centre and radius.
float knobRingRadius (juce::Rectangle<float> bounds, const HardwareKnobStyle& style);

// A metal knob inside an arc ring. position is 0..1 along the travel; angles in
// radians, 0 at twelve o'clock, clockwise, as rotary sliders pass them.
void drawHardwareKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float position, float startAngle,
                       float endAngle, const HardwareKnobStyle& style);

} // namespace pv::ui
