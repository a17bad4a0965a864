#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

#include <juce_dsp/juce_dsp.h>

namespace pv
{

// A stereo-linked downward compressor in Single Band, or three bands (below
// 120 Hz, to 2500 Hz, above) compressed down and lifted up in Multiband (OTT).
// prepare and reset off the audio thread; process on it, allocating nothing.
class Compressor
{
public:
    // fadeLength: samples over which a mode change blends.
    void prepare (const juce::dsp::ProcessSpec& spec, int newFadeLength);
    void reset();

    // `scratch` (two channels) holds the outgoing mode's output while a mode fades.
    void process (float* left, float* right, int n, const FxP& p, juce::AudioBuffer<float>& scratch) noexcept;

    // The deepest gain reduction of the last call per band, dB (0 or less),
    // and the bands it ran (0 while off), for the window's meter. Audio
    // thread only, read after the call.
    const float* reductionDb() const noexcept { return reduction; }
    int bands() const noexcept { return bandsRun; }
    // The linear level the envelope follower of a band (0 low, 1 mid, 2 high;
    // 0 alone in Single Band) has measured.
    float envelope (int band) const noexcept { return env[band]; }

    // The multiband mode's split of one left-channel sample into its three
    // bands, through the mode's own crossover filters (for plots of the split).
    void splitLeft (float x, float& low, float& mid, float& high) noexcept;

private:
    void processMode (float* left, float* right, int n, int callLength, const FxP& p, bool multiband,
                      float* bandEnv) noexcept;

    double sampleRate = 48000.0;
    int fadeLength = 240;
    juce::dsp::LinkwitzRileyFilter<float> xoverLowLP, xoverLowHP, xoverHighLP, xoverHighHP;
    float env[3] { 0.0f, 0.0f, 0.0f };     // linear level per band (one band in Single Band)
    float fadeEnv[3] { 0.0f, 0.0f, 0.0f }; // the outgoing mode's envelopes
    float reduction[3] { 0.0f, 0.0f, 0.0f };
    int bandsRun = 0;
    ChoiceFade modeFade;
    Glide threshGlide, slopeGlide, amountGlide, makeupGlide;
};

} // namespace pv
