#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orlune::test
{

// The whole of a WAV, AIFF or FLAC file; an empty buffer when it cannot be read.
juce::AudioBuffer<float> readAudio (const juce::File& file);

// Writes the audio as WAV, or as AIFF or FLAC when the file's extension says
// so; returns the file.
juce::File writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24);

// A short stereo impulse response (a click and a decaying tail of 20 ms) at
// 48 kHz, as a file that the reverb takes.
juce::File writeShortImpulseResponse (const juce::File& file);

} // namespace orlune::test
