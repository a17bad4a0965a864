#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orlune::test
{

// The whole of a WAV, AIFF or FLAC file; an empty buffer when it cannot be read.
juce::AudioBuffer<float> readAudio (const juce::File& file);

} // namespace orlune::test
