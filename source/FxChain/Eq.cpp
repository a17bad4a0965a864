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

namespace
{
// Bands whose knob moved are redesigned this often within a call, along the
// knob's glide, so a moving knob sweeps instead of stepping once per block.
constexpr int redesignInterval = 16;
} // namespace

void FxChain::processEq (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.eq_on))
        return;

    eqLowGlide.follow (p.eq_low);
    eqMidGlide.follow (p.eq_mid);
    eqMidFreqGlide.follow (p.eq_midf);
    eqHighGlide.follow (p.eq_high);

    const auto designLow = [this] (float gainDb)
    {
        assign (eqLowL, eqLowR,
                Design::makeLowShelf (sampleRate, belowNyquist (120.0f, sampleRate), 0.7f,
                                      juce::Decibels::decibelsToGain (gainDb)));
    };
    const auto designMid = [this] (float gainDb, float freq)
    {
        assign (eqMidL, eqMidR,
                Design::makePeakFilter (sampleRate, belowNyquist (freq, sampleRate), 0.8f,
                                        juce::Decibels::decibelsToGain (gainDb)));
    };
    const auto designHigh = [this] (float gainDb)
    {
        assign (eqHighL, eqHighR,
                Design::makeHighShelf (sampleRate, belowNyquist (8000.0f, sampleRate), 0.7f,
                                       juce::Decibels::decibelsToGain (gainDb)));
    };

    const bool lowMoves = eqLowGlide.moving();
    const bool midMoves = eqMidGlide.moving() || eqMidFreqGlide.moving();
    const bool highMoves = eqHighGlide.moving();

    // Designing costs a few trigonometric calls per band; do it only for a band
    // whose setting moved since its last design.
    if (!lowMoves && !juce::exactlyEqual (p.eq_low, eqLowCache))
        designLow (p.eq_low);
    if (!midMoves && (!juce::exactlyEqual (p.eq_mid, eqMidCache) || !juce::exactlyEqual (p.eq_midf, eqMidFreqCache)))
        designMid (p.eq_mid, p.eq_midf);
    if (!highMoves && !juce::exactlyEqual (p.eq_high, eqHighCache))
        designHigh (p.eq_high);
    eqLowCache = p.eq_low;
    eqMidCache = p.eq_mid;
    eqMidFreqCache = p.eq_midf;
    eqHighCache = p.eq_high;
    const bool anyMoves = lowMoves || midMoves || highMoves;

    for (int i = 0; i < n; ++i)
    {
        if (anyMoves && i % redesignInterval == 0)
        {
            const int end = juce::jmin (n, i + redesignInterval) - 1;
            if (lowMoves)
                designLow (eqLowGlide.at (end, n));
            if (midMoves)
                designMid (eqMidGlide.at (end, n), eqMidFreqGlide.at (end, n));
            if (highMoves)
                designHigh (eqHighGlide.at (end, n));
        }
        left[i] = eqHighL.processSample (eqMidL.processSample (eqLowL.processSample (left[i])));
        right[i] = eqHighR.processSample (eqMidR.processSample (eqLowR.processSample (right[i])));
    }
}

} // namespace pv
