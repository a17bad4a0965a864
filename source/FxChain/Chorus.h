#pragma once

#include "Params/FxP.h"

#include <juce_dsp/juce_dsp.h>

namespace pv
{

// The framework's chorus, its mix knob reaching at most an equal blend.
// prepare and reset off the audio thread; process on it, allocating nothing,
// for slices up to the block size prepared for.
class Chorus
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void process (float* left, float* right, int n, const FxP& p) noexcept;

private:
    juce::dsp::Chorus<float> chorus;
    // The chorus has not run since prepare: its mixer must start dry, not
    // glide in from the fully wet setting prepare leaves it at.
    bool fresh = true;
};

} // namespace pv
