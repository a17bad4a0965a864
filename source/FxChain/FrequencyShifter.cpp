#include "FxChain/FrequencyShifter.h"
#include "Params/Choices.h"

#include <cmath>

namespace pv
{

namespace
{
// Squares of the published eight-allpass 90-degree network's coefficients, used
// as written. With chain A delayed by one sample, chain B leads chain A by 90
// degrees within about one degree from 30 Hz to 20 kHz at 48 kHz.
constexpr float coeffA[4] = { 0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f };
constexpr float coeffB[4] = { 0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f };

// Four sections in series; each keeps x[n-1], x[n-2], y[n-1], y[n-2] and computes
// y = c (x + y[n-2]) - x[n-2].
inline float allpassChain (float u, float (&state)[4][4], const float (&coeff)[4]) noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        auto& m = state[k];
        const float out = coeff[k] * (u + m[3]) - m[1];
        m[1] = m[0];
        m[0] = u;
        m[3] = m[2];
        m[2] = out;
        u = out;
    }
    return u;
}
} // namespace

void FrequencyShifter::Hilbert::process (float x, float& inPhase, float& quadrature) noexcept
{
    const float outA = allpassChain (x, a, coeffA);
    quadrature = allpassChain (x, b, coeffB);
    inPhase = aDelay;
    aDelay = outA;
}

namespace
{
// Sign of the quadrature term per side: +1 the sum tone, -1 the difference.
inline float sideSign (ShiftMode mode, bool right) noexcept
{
    if (!right)
        return mode == ShiftMode::shiftDown ? -1.0f : 1.0f;
    return mode == ShiftMode::shiftUp ? 1.0f : -1.0f;
}
} // namespace

void FrequencyShifter::prepare (double newSampleRate, int newFadeLength)
{
    sampleRate = newSampleRate;
    fadeLength = newFadeLength;
    reset();
}

void FrequencyShifter::reset()
{
    // The oscillator runs on from its phase: only the network starts from silence.
    hilbertL.clear();
    hilbertR.clear();
    modeFade.forget();
    mixGlide.valid = false;
}

void FrequencyShifter::process (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.shift_on))
    {
        modeFade.forget();
        return;
    }
    if (n <= 0)
        return;

    // Square law: fine steps near zero for slow beating, up to 2 kHz at full.
    const double amount = p.shift_amt;
    const double inc = 2000.0 * amount * amount / sampleRate;
    const auto mode = choiceEntry<ShiftMode> (p.shift_mode);
    mixGlide.follow (p.shift_mix);
    const auto& mix = mixGlide;

    // Q leads I by 90 degrees, so I·c + Q·s is the sum tone (the spectrum
    // moves up) and I·c - Q·s the difference tone (it moves down). "Shift Up"
    // takes the sum on both sides, "Shift Down" the difference, and Bode Stereo
    // splits them: left up, right down. A mode change blends the old side's
    // sign into the new one's over the fade, as both share the network.
    modeFade.follow ((int) mode, fadeLength);
    const float signL = sideSign (mode, false);
    const float signR = sideSign (mode, true);
    const auto previous = (ShiftMode) modeFade.previous;
    const bool mixMoves = mix.moving();
    const float steadyMix = mix.to;

    for (int i = 0; i < n; ++i)
    {
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;
        const float angle = juce::MathConstants<float>::twoPi * (float) phase;
        const float s = std::sin (angle);
        const float c = std::cos (angle);

        float sL = signL, sR = signR;
        if (modeFade.fading())
        {
            const float w = modeFade.step (fadeLength);
            const float oldL = sideSign (previous, false), oldR = sideSign (previous, true);
            sL = oldL + w * (signL - oldL);
            sR = oldR + w * (signR - oldR);
        }
        const float m = mixMoves ? mix.at (i, n) : steadyMix;

        float inPhase, quadrature;
        hilbertL.process (left[i], inPhase, quadrature);
        const float yL = inPhase * c + sL * quadrature * s;
        left[i] += (yL - left[i]) * m;

        hilbertR.process (right[i], inPhase, quadrature);
        const float yR = inPhase * c + sR * quadrature * s;
        right[i] += (yR - right[i]) * m;
    }
}

} // namespace pv
