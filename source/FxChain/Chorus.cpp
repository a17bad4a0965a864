#include "FxChain/Chorus.h"
#include "FxChain/ProcessInPlace.h"

namespace pv
{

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

// The mix knob reaches at most an equal blend: a fully wet chorus has no
// beating left, so half the knob is handed over as wet proportion.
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

} // namespace pv
