#include "FxChain/FxChain.h"
#include "FxChain/Nyquist.h"

namespace pv
{

namespace
{
using Design = juce::dsp::IIR::ArrayCoefficients<float>;

// Writes new coefficients into the filters' existing coefficient objects: no
// allocation, and the filters keep their memories, so a moving knob glides
// instead of clicking.
void assign (juce::dsp::IIR::Filter<float>& l, juce::dsp::IIR::Filter<float>& r, const std::array<float, 6>& c)
{
    *l.coefficients = c;
    *r.coefficients = c;
}
} // namespace

void FxChain::processEq (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.eq_on))
        return;

    // Designing costs a few trigonometric calls per band; do it only for a band
    // whose setting moved since its last design.
    if (!juce::exactlyEqual (p.eq_low, eqLowCache))
    {
        eqLowCache = p.eq_low;
        assign (eqLowL, eqLowR,
                Design::makeLowShelf (sampleRate, belowNyquist (120.0f, sampleRate), 0.7f,
                                      juce::Decibels::decibelsToGain (p.eq_low)));
    }
    if (!juce::exactlyEqual (p.eq_mid, eqMidCache) || !juce::exactlyEqual (p.eq_midf, eqMidFreqCache))
    {
        eqMidCache = p.eq_mid;
        eqMidFreqCache = p.eq_midf;
        assign (eqMidL, eqMidR,
                Design::makePeakFilter (sampleRate, belowNyquist (p.eq_midf, sampleRate), 0.8f,
                                        juce::Decibels::decibelsToGain (p.eq_mid)));
    }
    if (!juce::exactlyEqual (p.eq_high, eqHighCache))
    {
        eqHighCache = p.eq_high;
        assign (eqHighL, eqHighR,
                Design::makeHighShelf (sampleRate, belowNyquist (8000.0f, sampleRate), 0.7f,
                                       juce::Decibels::decibelsToGain (p.eq_high)));
    }

    for (int i = 0; i < n; ++i)
    {
        left[i] = eqHighL.processSample (eqMidL.processSample (eqLowL.processSample (left[i])));
        right[i] = eqHighR.processSample (eqMidR.processSample (eqLowR.processSample (right[i])));
    }
}

} // namespace pv
