#pragma once

#include "FxPlugin/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace orlune
{

// One factory rack of presets/factory-racks.txt.
struct FactoryRack
{
    juce::String name;                                           // as hosts list it, and the chain file's name
    juce::String purpose;                                        // one sentence for the manual and the preset's comment
    std::vector<std::pair<juce::String, juce::String>> settings; // id, value text

    // Lower-case words joined by '-': file names and preset URIs.
    juce::String slug() const;
};

// Reads the table: one rack per line, "Name | purpose | id=value; id=value";
// lines starting with '#' and blank lines are skipped. Throws
// std::runtime_error naming the line that does not parse.
std::vector<FactoryRack> readFactoryRacks (const juce::File& table);

// Switches every module off (a new instance has Delay and Reverb on), then
// sets the rack's values in the forms orlune-render's --set takes: plain
// units, choices by index or entry text, switches 0/1 or on/off. Throws
// std::runtime_error on an unknown id or a value the parameter cannot take.
void applyRack (PulsanvexFxProcessor& proc, const FactoryRack& rack);

} // namespace orlune
