#include "FxChain/Chorus.h"
#include "FxChain/Phaser.h"

namespace pv
{

namespace
{
// The framework effects run on the slice in place; the slice never exceeds the
// block size they were prepared with.
template <typename Processor> void processInPlace (Processor& processor, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    processor.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

void Chorus::prepare (const juce::dsp::ProcessSpec& spec)
{
    chorus.prepare (spec);
    chorus.setCentreDelay (7.0f);
    chorus.setFeedback (0.0f);
    chorus.setMix (1.0f);
    reset();
}

void Chorus::reset()
{
    chorus.reset();
    fresh = true;
}

// The mix knob reaches at most an equal blend: a fully wet chorus or phaser has
// no beating or notches left, so half the knob is handed over as wet proportion.
void Chorus::process (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.chor_on))
        return;

    chorus.setRate (p.chor_rate);
    chorus.setDepth (p.chor_depth);
    if (fresh)
    {
        // Its delay line is still empty: a mixer gliding in from fully wet
        // would all but silence the first milliseconds. From fully dry, the
        // wet side grows in as the line fills.
        chorus.setMix (0.0f);
        chorus.reset();
        fresh = false;
    }
    chorus.setMix (0.5f * p.chor_mix);
    processInPlace (chorus, left, right, n);
}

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
