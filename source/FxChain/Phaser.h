#pragma once

#include "FxChain/AllpassPhaser.h"
#include "Params/FxP.h"

namespace pv
{

// Six all-pass stages swept by an LFO around 900 Hz, its mix knob reaching at
// most an equal blend. prepare and reset off the audio thread; process on it,
// allocating nothing, for slices up to the block size prepared for.
class Phaser
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void process (float* left, float* right, int n, const FxP& p) noexcept;

private:
    AllpassPhaser phaser; // the framework's phaser, computed faster
};

} // namespace pv
