#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orlune
{

// Loads a VST3 or LV2 bundle by path the way a host does (JUCE's hosting
// classes), for checking the shipped binaries rather than our own classes.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& bundlePath, double sampleRate, int blockSize,
                                                       juce::String& error);

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

} // namespace orlune
