#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orlune
{

// What each known format finds in a bundle, in the manager's order of formats
// (a host's scan); empty, with the reason in error, when nothing is found.
juce::Array<juce::PluginDescription> describeBundle (juce::AudioPluginFormatManager& formats,
                                                     const juce::String& bundlePath, juce::String& error);

// Loads a VST3 or LV2 bundle by path the way a host does (JUCE's hosting
// classes), for checking the shipped binaries rather than our own classes.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& bundlePath, double sampleRate, int blockSize,
                                                       juce::String& error);

// Every port of an LV2 connected, as real LV2 hosts do (nothing for VST3).
void connectEveryBus (juce::AudioPluginInstance& instance);

// A format manager that knows the two formats we ship on Linux.
void addShippedFormats (juce::AudioPluginFormatManager& formats);

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

// The id the plug-in itself gave a parameter ("fxM_dist_on"). An LV2 host sees
// it inside the parameter's URI; a VST3 host sees only JUCE's hash of it, so
// the hash is matched against the ids the caller knows (those of the state).
juce::String declaredParameterId (const juce::AudioProcessorParameter& param, const juce::StringArray& knownIds);

// JUCE's VST3 parameter id for a declared id (what a VST3 host sees).
juce::String vst3ParameterIdFor (const juce::String& declaredId);

// The plug-in's own state element ("PARAMS") inside a host's state blob, and a
// blob that carries another element. The plug-in's own bytes are JUCE's
// binary XML wrapping; JUCE's VST3 host nests them (base64) in its own
// "VST3PluginState" element, JUCE's LV2 host in an LV2 state in Turtle whose
// "<URI:StateString>" property holds them as JUCE's base64.
std::unique_ptr<juce::XmlElement> stateElementOf (const juce::MemoryBlock& hostState);
bool replaceStateElement (juce::MemoryBlock& hostState, const juce::XmlElement& element);

// The binary wrapping inside a host's blob (the blob itself for VST3).
juce::MemoryBlock pluginStateBytesOf (const juce::MemoryBlock& hostState);

} // namespace orlune
