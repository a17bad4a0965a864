#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

namespace pv
{

// Single-sideband frequency shifter: a 90-degree phase-difference network
// and a quadrature oscillator move the whole spectrum up, down, or (Bode
// Stereo) up on the left and down on the right. prepare and reset off the
// audio thread; process on it, allocating nothing.
class FrequencyShifter
{
public:
    // fadeLength: samples over which a mode change blends.
    void prepare (double newSampleRate, int newFadeLength);
    void reset();

    void process (float* left, float* right, int n, const FxP& p) noexcept;

private:
    // 90-degree phase-difference network: two chains of four second-order
    // allpass sections, chain A delayed by one sample.
    struct Hilbert
    {
        float a[4][4] {}; // per section of chain A: x1, x2, y1, y2
        float b[4][4] {}; // per section of chain B
        float aDelay = 0.0f;

        void process (float x, float& inPhase, float& quadrature) noexcept;
        void clear() noexcept { *this = Hilbert {}; }
    };

    double sampleRate = 48000.0;
    int fadeLength = 240;
    Hilbert hilbertL, hilbertR;
    double phase = 0.0; // cycles of the shift oscillator
    ChoiceFade modeFade;
    Glide mixGlide;
};

} // namespace pv
