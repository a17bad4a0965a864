#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace orlune::test
{

std::vector<float> sine (double freq, double sampleRate, int length, float amplitude = 0.5f, double phase = 0.0);
std::vector<float> whiteNoise (int length, float amplitude, juce::int64 seed = 1);

float rms (const float* x, int n);
float peak (const float* x, int n);

// Amplitude of the component at freq (a windowed single-bin DFT, Hann window):
// 1.0 for a full-scale sine at that frequency.
float toneAmplitude (const float* x, int n, double freq, double sampleRate);

// Frequency of the strongest spectral peak (Hann-windowed FFT with parabolic
// interpolation), for telling where a tone ended up.
double dominantFrequency (const float* x, int n, double sampleRate);

inline float toDb (float gain)
{
    return 20.0f * std::log10 (std::max (gain, 1.0e-12f));
}

} // namespace orlune::test
