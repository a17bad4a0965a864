#pragma once

#include "support/Process.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orlune::test
{

// A folder of its own for orlune-render runs, removed afterwards.
class RenderFolder
{
public:
    RenderFolder();
    ~RenderFolder();

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // Writes audio with one of the framework's writers: "wav" (32-bit float),
    // "flac" or "aiff" (24-bit), whatever the name's extension says.
    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio,
                      const juce::String& format = "wav", double sampleRate = 48000.0) const;

    // Runs orlune-render in the folder with the given (shell-quoted) arguments,
    // behind `launcher` when one is given (e.g. one that drops privileges).
    ProcessResult render (const juce::String& args, const juce::String& launcher = {}) const;

    // Every file in the folder (recursively) with its bytes' hash, to show
    // that a refused run wrote, replaced and deleted nothing.
    juce::StringPairArray contents() const;

    const juce::File dir;
};

// A stereo test signal of n samples: a different sine in each channel.
juce::AudioBuffer<float> twoSines (int n, double sampleRate = 48000.0);

// The rack with no tail at all, so a render is the input through the gains.
extern const char* const neutralRack;

} // namespace orlune::test
