#include "FxChain/Phaser.h"
#include "FxChain/ProcessInPlace.h"

namespace pv
{

void Phaser::prepare (const juce::dsp::ProcessSpec& spec)
{
    phaser.prepare (spec);
    phaser.setCentreFrequency (900.0f);
    phaser.setMix (1.0f);
    reset();
}

void Phaser::reset()
{
    phaser.reset();
}

// The mix knob reaches at most an equal blend: a fully wet phaser has no
// notches left, so half the knob is handed over as wet proportion.
void Phaser::process (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.phas_on))
        return;

    phaser.setRate (p.phas_rate);
    phaser.setDepth (p.phas_depth);
    phaser.setFeedback (p.phas_fb);
    phaser.setMix (0.5f * p.phas_mix);
    processInPlace (phaser, left, right, n);
}

} // namespace pv
