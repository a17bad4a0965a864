#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

#include <juce_dsp/juce_dsp.h>

namespace pv
{

// Three bands: a low shelf at 120 Hz, a peak at the mid knob's frequency and
// a high shelf at 8 kHz. prepare and reset off the audio thread; process on
// it, allocating nothing.
class Eq
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void process (float* left, float* right, int n, const FxP& p) noexcept;

    enum Band
    {
        low,
        mid,
        high
    };
    // A band's filter for one channel (0 left, 1 right): tests check which
    // bands a call redesigned.
    juce::dsp::IIR::Filter<float>& filter (Band band, int channel) noexcept
    {
        if (band == low)
            return channel == 0 ? lowL : lowR;
        if (band == mid)
            return channel == 0 ? midL : midR;
        return channel == 0 ? highL : highR;
    }

private:
    double sampleRate = 48000.0;
    juce::dsp::IIR::Filter<float> lowL, lowR, midL, midR, highL, highR;
    // The gains (dB) and mid frequency (Hz) the coefficients were last
    // designed for; -99 forces a design on the first call.
    float lowCache = -99.0f, midCache = -99.0f, midFreqCache = -99.0f, highCache = -99.0f;
    Glide lowGlide, midGlide, midFreqGlide, highGlide;
};

} // namespace pv
