#pragma once

#include "Params/Choices.h"
#include "Params/FxP.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace pv
{

// The Reverb's Room, Plate, Hall and Vast: the framework's reverb, its room
// size and damping set per type from the knobs, fully wet. prepare and reset
// off the audio thread; process on it, allocating nothing.
class AlgorithmicReverb
{
public:
    void prepare (double sampleRate);
    void reset();

    // Replaces l and r with the reverb's wet output; `type` Convolution
    // stands in as Hall.
    void process (float* l, float* r, int n, const FxP& p, ReverbType type) noexcept;

    // Its wet output runs well above the dry level (the framework's wet
    // scale is 3); this takes it back a little.
    static constexpr float wetGain = 0.6f;

    // The framework reverb's settings as the last call left them.
    const juce::Reverb::Parameters& parameters() const noexcept { return reverb.getParameters(); }

private:
    juce::Reverb reverb;
};

} // namespace pv
