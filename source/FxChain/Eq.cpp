#include "FxChain/Eq.h"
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

void Eq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    for (auto* f : { &lowL, &lowR, &midL, &midR, &highL, &highR })
    {
        // Unity biquad coefficients first: the filter sizes its memory for the
        // order of its coefficients, and would otherwise do so (with malloc) on
        // the audio thread when the EQ designs its first band.
        *f->coefficients = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
        f->prepare (spec);
    }
    reset();
}

void Eq::reset()
{
    for (auto* f : { &lowL, &lowR, &midL, &midR, &highL, &highR })
        f->reset();
    lowCache = midCache = midFreqCache = highCache = -99.0f;
    for (auto* g : { &lowGlide, &midGlide, &midFreqGlide, &highGlide })
        g->valid = false;
}

void Eq::process (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.eq_on))
        return;

    lowGlide.follow (p.eq_low);
    midGlide.follow (p.eq_mid);
    midFreqGlide.follow (p.eq_midf);
    highGlide.follow (p.eq_high);

    const auto designLow = [this] (float gainDb)
    {
        assign (lowL, lowR,
                Design::makeLowShelf (sampleRate, belowNyquist (120.0f, sampleRate), 0.7f,
                                      juce::Decibels::decibelsToGain (gainDb)));
    };
    const auto designMid = [this] (float gainDb, float freq)
    {
        assign (midL, midR,
                Design::makePeakFilter (sampleRate, belowNyquist (freq, sampleRate), 0.8f,
                                        juce::Decibels::decibelsToGain (gainDb)));
    };
    const auto designHigh = [this] (float gainDb)
    {
        assign (highL, highR,
                Design::makeHighShelf (sampleRate, belowNyquist (8000.0f, sampleRate), 0.7f,
                                       juce::Decibels::decibelsToGain (gainDb)));
    };

    const bool lowMoves = lowGlide.moving();
    const bool midMoves = midGlide.moving() || midFreqGlide.moving();
    const bool highMoves = highGlide.moving();

    // Designing costs a few trigonometric calls per band; do it only for a band
    // whose setting moved since its last design.
    if (!lowMoves && !juce::exactlyEqual (p.eq_low, lowCache))
        designLow (p.eq_low);
    if (!midMoves && (!juce::exactlyEqual (p.eq_mid, midCache) || !juce::exactlyEqual (p.eq_midf, midFreqCache)))
        designMid (p.eq_mid, p.eq_midf);
    if (!highMoves && !juce::exactlyEqual (p.eq_high, highCache))
        designHigh (p.eq_high);
    lowCache = p.eq_low;
    midCache = p.eq_mid;
    midFreqCache = p.eq_midf;
    highCache = p.eq_high;
    const bool anyMoves = lowMoves || midMoves || highMoves;

    for (int i = 0; i < n; ++i)
    {
        if (anyMoves && i % redesignInterval == 0)
        {
            const int end = juce::jmin (n, i + redesignInterval) - 1;
            if (lowMoves)
                designLow (lowGlide.at (end, n));
            if (midMoves)
                designMid (midGlide.at (end, n), midFreqGlide.at (end, n));
            if (highMoves)
                designHigh (highGlide.at (end, n));
        }
        left[i] = highL.processSample (midL.processSample (lowL.processSample (left[i])));
        right[i] = highR.processSample (midR.processSample (lowR.processSample (right[i])));
    }
}

} // namespace pv
