#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace orlune
{

// A preset as hosts store it: the plug-in's host state (getStateInformation).
struct PresetState
{
    juce::String name;
    juce::String slug;
    juce::String purpose;
    juce::MemoryBlock state;
    // Every parameter's plain value by its LV2 control port's symbol (its id).
    std::vector<std::pair<juce::String, float>> portValues;
};

// Writes the presets into the bundle's manifest.ttl (JUCE's manifest helper
// rewrites that file whenever the plug-in is linked; a section written before
// is replaced, never doubled).
// Each preset holds the state where JUCE's LV2 wrapper looks for it, the
// property <URI:StateString> with the state in JUCE's base64, and the value
// of every control port, so hosts show what the preset set. Throws on a
// failed write, which leaves the manifest as it was.
void writeLv2Presets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<PresetState>& presets);

// A VST3 preset file (.vstpreset): the header naming the component's class
// id, the component state chunk ("Comp") and the chunk list. Throws on a
// failed write, which leaves a file already there as it was.
void writeVstPreset (const juce::File& file, const juce::String& componentClassId, const PresetState& preset);

// The class id of the VST3 component as 32 upper-case hex digits, the way
// preset files and moduleinfo.json spell it.
juce::String vst3ComponentClassId();

} // namespace orlune
