#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pv::hw
{

// A hardware key: dark and matte, or orange when lit. A pressed key sinks by
// 0.8 px onto its shadow.
void drawKeycap (juce::Graphics& g, juce::Rectangle<float> r, bool lit, bool hover, bool down, float corner);

} // namespace pv::hw
