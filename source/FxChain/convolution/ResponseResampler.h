#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace pv
{

// An impulse response taken whole to another sample rate, band-limited: the
// passband flat to 0.01 dB up to 95% of the lower Nyquist frequency, and
// everything that would fold back or image above it more than 140 dB down.
// The length becomes round (samples * to / from), at least one sample; the
// filter's delay is taken out, so a tap stays where it was in time. Runs on
// the convolution's worker: allocates, and takes a good part of a second for
// a long response.
juce::AudioBuffer<float> resampleResponse (const juce::AudioBuffer<float>& response, double from, double to);

} // namespace pv
