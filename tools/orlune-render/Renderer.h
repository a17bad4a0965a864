#pragma once

#include "FxPlugin/PluginProcessor.h"
#include "orlune-render/RenderOptions.h"

#include <functional>
#include <optional>

namespace orlune
{

struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// Reads WAV, AIFF or FLAC whole, known by content (see openAudioReader); throws
// std::runtime_error with a one-line reason.
AudioFile readAudioFile (const juce::File& file);

// Writes a stereo WAV through a temporary file, so an existing file is only
// replaced once the whole write succeeded, and never one that is read-only.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

// Sets each ID=VALUE in plain units; choices also take their entry text and
// switches on/off. Throws on an unknown id or a value out of range.
void applySettings (PulsanvexFxProcessor& proc, const std::vector<std::pair<juce::String, juce::String>>& sets);

// A parameter's new value at a sample position of the render.
struct ParameterChange
{
    juce::int64 sample = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    float normalised = 0.0f;
};

// The --automate changes on this processor's parameters, checked as --set
// checks its values and sorted by time (changes at one sample in the given
// order). Throws on an unknown id or a value out of range.
std::vector<ParameterChange> automationChanges (PulsanvexFxProcessor& proc, const std::vector<Automation>& automations,
                                                double sampleRate);

// The parameter table printed by --list-params.
juce::String parameterTable (PulsanvexFxProcessor& proc);

struct RenderSettings
{
    double sampleRate = 48000.0;
    double tempo = 128.0;
    int blockSize = 512;
    double maxTailSeconds = 10.0;
    std::function<void (double)> progress; // fraction 0..1, may be empty
    // Applied as a host applies automation: a block ends where a change falls,
    // and the change reaches the parameters before the next block starts.
    std::vector<ParameterChange> changes;
};

// Drives the processor as a host would: enables the sidechain bus when one is
// given, prepares at the input's rate, plays from beat 0 with a running play
// head, and renders the input plus the tail. Throws on a refused layout.
juce::AudioBuffer<float> render (PulsanvexFxProcessor& proc, const juce::AudioBuffer<float>& input,
                                 const juce::AudioBuffer<float>* sidechain, const RenderSettings& settings);

} // namespace orlune
