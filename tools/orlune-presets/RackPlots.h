#pragma once

#include "orlune-presets/FactoryRacks.h"

#include <vector>

namespace orlune
{

// The manual's picture of the factory racks: the demo loop through each rack,
// measured, as gnuplot data in DIR (scripts/make-docs-plots draws it):
//   racks-spectrum.dat  third-octave band, the dry loop's level, then per
//                       rack its output's mid and side level (dB)
//   racks-level.dat     time over the first two bars, the dry loop's level
//                       per 20 ms, then per rack its output's (dB)
//   racks-names.txt     the racks' names, one a line, in column order
// Throws std::runtime_error on a failed write.
void writeRackPlotData (const juce::File& dir, const std::vector<FactoryRack>& racks);

} // namespace orlune
