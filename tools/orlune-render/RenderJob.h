#pragma once

#include "orlune-render/RenderOptions.h"
#include "orlune-render/Renderer.h"

#include <functional>

namespace orlune
{

// One input file through the rack into one WAV: the steps the single render
// and every job of a batch share. Each throws std::runtime_error with a
// one-line message.

juce::File fromWorkingFolder (const juce::String& path);

// Puts the rack the options describe on a new processor: the --chain file,
// then every --set. A chain whose impulse response is missing is reported
// when `warn` is set (a batch builds the same rack once per file and warns
// once). [message thread]
void setUpRack (PulsanvexFxProcessor& proc, const RenderOptions& opts, bool warn);

// What the checks before rendering learn of an input without reading its
// audio: its rate, and a note when its content is not what its name says.
struct InputInfo
{
    double sampleRate = 0.0;
    juce::String formatNote;
};

// Opens the input's header: a regular file, readable audio, mono or stereo,
// at least one frame. `what` is "input" or "sidechain".
InputInfo checkAudioInput (const juce::File& file, const juce::String& what);

// Refuses a file to be written that is one of the files read, or two targets
// that are one file. Each entry names the file for the message.
using NamedFile = std::pair<juce::String, juce::File>;
void refuseOverlaps (const std::vector<NamedFile>& sources, const std::vector<NamedFile>& targets);

// Refuses a sidechain whose rate is not the input's (the plug-in runs at one rate).
void checkSidechainRate (double sidechainRate, double inputRate);

// Reads the whole input with the same checks.
AudioFile readAudioInput (const juce::File& file, const juce::String& what);

// Renders the input (and the sidechain, when given) with the options' tempo,
// block size, tail and bit depth, and writes the WAV. Returns the seconds
// written. [any one thread per processor]
double renderToFile (PulsanvexFxProcessor& proc, const AudioFile& input, const AudioFile* sidechain,
                     const juce::File& output, const RenderOptions& opts, double tempo,
                     std::function<void (double)> progress);

} // namespace orlune
