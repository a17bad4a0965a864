#include "FxChain/FxChain.h"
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
inline float glidedAt (const FxChain::Glide& g, int i, int n) noexcept
{
    return g.moving() ? g.at (i, n) : g.to;
}

template <DistMode Mode, bool Gliding>
void shapeAll (float* left, float* right, int n, DistSettings s, FxChain::DistState& state, const FxChain::Glide& mix,
               const FxChain::Glide& tone, int callLength) noexcept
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
void runShaper (float* left, float* right, int n, const DistSettings& s, FxChain::DistState& state,
                const FxChain::Glide& mix, const FxChain::Glide& tone, int callLength) noexcept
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

void FxChain::processDistortion (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.dist_on))
    {
        distModeFade.forget();
        return;
    }
    if (n <= 0)
        return;

    distMixGlide.follow (p.dist_mix);
    // 400 Hz at tone 0 up to 18 kHz at tone 1.
    const float fc = belowNyquist (400.0f * std::pow (45.0f, p.dist_tone), sampleRate);
    distToneGlide.follow (1.0f - std::exp (-juce::MathConstants<float>::twoPi * fc / (float) sampleRate));
    DistState state { distToneL, distToneR, crushHeldL, crushHeldR, crushCount };
    const int mode = (int) clampedChoiceEntry<DistMode> (p.dist_mode);
    if (distModeFade.follow (mode, switchFadeLength))
        distFadeState = state; // both modes go on from where the old one is

    // While a mode fades in, the old one runs on a copy of the input with its
    // own memories, and the two outputs are blended.
    const int faded = distModeFade.fading() ? juce::jmin (n, distModeFade.remaining, choiceScratch.getNumSamples()) : 0;
    float* oldL = choiceScratch.getWritePointer (0);
    float* oldR = choiceScratch.getWritePointer (1);
    if (faded > 0)
    {
        std::copy (left, left + faded, oldL);
        std::copy (right, right + faded, oldR);
        processDistortionMode (oldL, oldR, faded, n, p, distModeFade.previous, distFadeState);
    }

    processDistortionMode (left, right, n, n, p, mode, state);
    distToneL = state.toneL;
    distToneR = state.toneR;
    crushHeldL = state.crushL;
    crushHeldR = state.crushR;
    crushCount = state.crushCount;

    for (int i = 0; i < faded; ++i)
    {
        const float w = distModeFade.step (switchFadeLength);
        left[i] = oldL[i] + w * (left[i] - oldL[i]);
        right[i] = oldR[i] + w * (right[i] - oldR[i]);
    }
}

void FxChain::processDistortionMode (float* left, float* right, int n, int callLength, const FxP& p, int modeIndex,
                                     DistState& state) noexcept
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
    s.toneCoeff = distToneGlide.to;
    s.outGain = mode == DistMode::bitcrush ? 1.0f : 0.8f;
    s.mix = distMixGlide.to;

    switch (mode)
    {
        case DistMode::tube:
            runShaper<DistMode::tube> (left, right, n, s, state, distMixGlide, distToneGlide, callLength);
            break;
        case DistMode::overdrive:
            runShaper<DistMode::overdrive> (left, right, n, s, state, distMixGlide, distToneGlide, callLength);
            break;
        case DistMode::wavefold:
            runShaper<DistMode::wavefold> (left, right, n, s, state, distMixGlide, distToneGlide, callLength);
            break;
        case DistMode::rectify:
            runShaper<DistMode::rectify> (left, right, n, s, state, distMixGlide, distToneGlide, callLength);
            break;
        case DistMode::bitcrush:
            for (int i = 0; i < n; ++i)
            {
                s.mix = glidedAt (distMixGlide, i, callLength);
                s.toneCoeff = glidedAt (distToneGlide, i, callLength);
                // Both channels share one hold counter so they stay sample-aligned;
                // the counter carries over between calls.
                if (state.crushCount >= s.hold)
                {
                    state.crushL = quantise (left[i], s.levels);
                    state.crushR = quantise (right[i], s.levels);
                    state.crushCount = 0;
                }
                else
                {
                    ++state.crushCount;
                }
                toneAndBlend (left[i], state.crushL, state.toneL, s);
                toneAndBlend (right[i], state.crushR, state.toneR, s);
            }
            break;
        case DistMode::count:
        default: break;
    }
}

} // namespace pv
