#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace pv
{

// The convolution reverb's own response: 3.5 seconds of stereo noise under an
// exp(-2t) envelope (about 60 dB down after 3.45 s), low-passed ever more
// strongly so the tail darkens as it dies, with a 10 ms fade-in against a click.
// The noise is seeded, so every instance at the same rate gets the same hall;
// made at the processing rate, the filter keeps its corner frequencies in Hz,
// so the hall has the same colour at every rate (and all of it, up to the
// top of the band, with nothing resampled). Its fine spectrum is made smooth,
// so a held note comes out at the same level whatever its pitch. About a
// quarter of a second's work at 48 kHz, growing with the rate.
// Allocates: never on the audio thread.
juce::AudioBuffer<float> makeBuiltInHall (double sampleRate);

} // namespace pv
