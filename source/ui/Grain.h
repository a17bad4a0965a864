#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pv::hw
{

// A 256 x 256 brushed-metal texture of fine horizontal streaks, the same on
// every run. Built on first use and shared by every instance in the process.
const juce::Image& grainTile();

// Tiles the grain over area at the given opacity, anchored at the origin of
// the context, so neighbouring fills line up without a seam.
void fillGrain (juce::Graphics& g, juce::Rectangle<float> area, float opacity);

} // namespace pv::hw
