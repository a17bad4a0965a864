#include "FxChain/Distortion.h"
#include "FxChain/Nyquist.h"
#include "FxChain/SoftClip.h"
#include "Params/Choices.h"

#include <cmath>

namespace pv
{

namespace
{
// Everything a call needs, worked out once so the sample loop only shapes.
struct DistSettings
{
    float gain;
    float bias;
    float biasOffset;
    float levels;
    int hold;
    float toneCoeff; // 1 - a of the one-pole tone filter
    float outGain;
    float mix;
};

template <DistMode Mode> inline float shape (float x, const DistSettings& s) noexcept
{
    const float gx = s.gain * x;
    if constexpr (Mode == DistMode::tube)
    {
        // The bias makes the curve asymmetric (even harmonics); removing its own
        // offset keeps silence at zero.
        return softClip (gx + s.bias) - s.biasOffset;
    }
    else if constexpr (Mode == DistMode::overdrive)
    {
        const float v = 1.5f * gx;
        const float y = 1.2f * v / (1.0f + std::abs (v));
        return y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
    }
    else if constexpr (Mode == DistMode::wavefold)
    {
        return std::sin (gx * juce::MathConstants<float>::halfPi);
    }
    else
    {
        static_assert (Mode == DistMode::rectify, "bitcrush is handled with its hold state");
        // Full-wave rectified and shifted down, so silence becomes -0.5.
        return 2.0f * softClip (std::min (std::abs (gx), 4.5f)) - 0.5f;
    }
}

inline void toneAndBlend (float& x, float y, float& tone, const DistSettings& s) noexcept
{
    tone += (y - tone) * s.toneCoeff;
    x += (tone * s.outGain - x) * s.mix;
}

// A moving mix knob glides across the call; a steady one is used as it is.
inline float glidedAt (const Glide& g, int i, int n) noexcept
{
    return g.moving() ? g.at (i, n) : g.to;
}

template <DistMode Mode, bool Gliding>
void shapeAll (float* left, float* right, int n, DistSettings s, Distortion::State& state, const Glide& mix,
               const Glide& tone, int callLength) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if constexpr (Gliding)
        {
            s.mix = glidedAt (mix, i, callLength);
            s.toneCoeff = glidedAt (tone, i, callLength);
        }
        state.crushCount = 0;
        toneAndBlend (left[i], shape<Mode> (left[i], s), state.toneL, s);
        toneAndBlend (right[i], shape<Mode> (right[i], s), state.toneR, s);
    }
}

template <DistMode Mode>
void runShaper (float* left, float* right, int n, const DistSettings& s, Distortion::State& state, const Glide& mix,
                const Glide& tone, int callLength) noexcept
{
    if (mix.moving() || tone.moving())
        shapeAll<Mode, true> (left, right, n, s, state, mix, tone, callLength);
    else
        shapeAll<Mode, false> (left, right, n, s, state, mix, tone, callLength);
}

inline float quantise (float x, float levels) noexcept
{
    return std::round (x * levels) / levels;
}
} // namespace

void Distortion::prepare (double newSampleRate, int newFadeLength)
{
    sampleRate = newSampleRate;
    fadeLength = newFadeLength;
    reset();
}

void Distortion::reset()
{
    // The bitcrusher's hold goes on from where it was: only the tone filter
    // starts from silence.
    state.toneL = state.toneR = 0.0f;
    modeFade.forget();
    toneGlide.valid = mixGlide.valid = false;
}

void Distortion::process (float* left, float* right, int n, const FxP& p, juce::AudioBuffer<float>& scratch) noexcept
{
    if (!isOn (p.dist_on))
    {
        modeFade.forget();
        return;
    }
    if (n <= 0)
        return;

    mixGlide.follow (p.dist_mix);
    // 400 Hz at tone 0 up to 18 kHz at tone 1.
    const float fc = belowNyquist (400.0f * std::pow (45.0f, p.dist_tone), sampleRate);
    toneGlide.follow (1.0f - std::exp (-juce::MathConstants<float>::twoPi * fc / (float) sampleRate));
    const int mode = (int) clampedChoiceEntry<DistMode> (p.dist_mode);
    if (modeFade.follow (mode, fadeLength))
        fadeState = state; // both modes go on from where the old one is

    // While a mode fades in, the old one runs on a copy of the input with its
    // own memories, and the two outputs are blended.
    blendChoices (
        modeFade, fadeLength, scratch, left, right, n,
        [&] (float* l, float* r, int count) { processMode (l, r, count, n, p, modeFade.previous, fadeState); },
        [&] (float* l, float* r, int count) { processMode (l, r, count, n, p, mode, state); });
}

void Distortion::processMode (float* left, float* right, int n, int callLength, const FxP& p, int modeIndex,
                              State& modeState) noexcept
{
    const auto mode = (DistMode) modeIndex;
    const float d = p.dist_drive;

    DistSettings s;
    s.gain = 1.0f + 40.0f * d * d;
    s.bias = 0.15f * d;
    s.biasOffset = softClip (s.bias);
    // Drive lowers resolution and rate together: 65536 levels and every sample
    // at 0, 8 levels and every 25th sample at 1.
    s.levels = std::exp2 (16.0f - 13.0f * d);
    s.hold = (int) (24.0f * d * d);
    s.toneCoeff = toneGlide.to;
    s.outGain = mode == DistMode::bitcrush ? 1.0f : 0.8f;
    s.mix = mixGlide.to;

    switch (mode)
    {
        case DistMode::tube:
            runShaper<DistMode::tube> (left, right, n, s, modeState, mixGlide, toneGlide, callLength);
            break;
        case DistMode::overdrive:
            runShaper<DistMode::overdrive> (left, right, n, s, modeState, mixGlide, toneGlide, callLength);
            break;
        case DistMode::wavefold:
            runShaper<DistMode::wavefold> (left, right, n, s, modeState, mixGlide, toneGlide, callLength);
            break;
        case DistMode::rectify:
            runShaper<DistMode::rectify> (left, right, n, s, modeState, mixGlide, toneGlide, callLength);
            break;
        case DistMode::bitcrush:
            for (int i = 0; i < n; ++i)
            {
                s.mix = glidedAt (mixGlide, i, callLength);
                s.toneCoeff = glidedAt (toneGlide, i, callLength);
                // Both channels share one hold counter so they stay sample-aligned;
                // the counter carries over between calls.
                if (modeState.crushCount >= s.hold)
                {
                    modeState.crushL = quantise (left[i], s.levels);
                    modeState.crushR = quantise (right[i], s.levels);
                    modeState.crushCount = 0;
                }
                else
                {
                    ++modeState.crushCount;
                }
                toneAndBlend (left[i], modeState.crushL, modeState.toneL, s);
                toneAndBlend (right[i], modeState.crushR, modeState.toneR, s);
            }
            break;
        case DistMode::count:
        default: break;
    }
}

} // namespace pv
