#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

#include <juce_dsp/juce_dsp.h>

namespace pv
{

// Gain, balance pan, mid/side modes and width, mono bass below a crossover,
// and a high-pass and low-pass that leave the circuit at the ends of their
// knobs. prepare and reset off the audio thread; process on it, allocating
// nothing.
class Utility
{
public:
    // fadeLength: samples over which a mode change, or a filter going in or
    // out of circuit, blends.
    void prepare (const juce::dsp::ProcessSpec& spec, int newFadeLength);
    void reset();

    void process (float* left, float* right, int n, const FxP& p) noexcept;

    // Hz the mono-bass crossover's low-pass and high-pass are tuned to.
    float monoLowPassCutoff() const noexcept { return monoLP.getCutoffFrequency(); }
    float monoHighPassCutoff() const noexcept { return monoHP.getCutoffFrequency(); }

    // Trapezoidal state-variable filter record (two-pole).
    struct Svf
    {
        float ic1eq = 0.0f;
        float ic2eq = 0.0f;
        float a1 = 1.0f;
        float a2 = 0.0f;
        float a3 = 0.0f;
        float k = 2.0f;
    };

private:
    double sampleRate = 48000.0;
    int fadeLength = 240;
    juce::dsp::LinkwitzRileyFilter<float> monoLP, monoHP;
    float monoCache = -1.0f; // Hz the mono-bass crossover was last set to
    Svf highPassL, highPassR, lowPassL, lowPassR;
    // Samples into the high-pass's and low-pass's fades in and out of circuit
    // (0 to fadeLength); the first call after prepare takes the knobs as they
    // are.
    int hpFade = 0, lpFade = 0;
    bool filtersSettled = false;
    ChoiceFade modeFade;
    Glide gainGlide, panLGlide, panRGlide, widthGlide, hpGlide, lpGlide;
};

} // namespace pv
