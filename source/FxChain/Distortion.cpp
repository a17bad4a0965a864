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

template <DistMode Mode>
void runShaper (float* left, float* right, int n, const DistSettings& s, float& toneL, float& toneR,
                int& crushCount) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        crushCount = 0;
        toneAndBlend (left[i], shape<Mode> (left[i], s), toneL, s);
        toneAndBlend (right[i], shape<Mode> (right[i], s), toneR, s);
    }
}

inline float quantise (float x, float levels) noexcept
{
    return std::round (x * levels) / levels;
}
} // namespace

void FxChain::processDistortion (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.dist_on))
        return;

    const auto mode = clampedChoiceEntry<DistMode> (p.dist_mode);
    const float d = p.dist_drive;

    DistSettings s;
    s.gain = 1.0f + 40.0f * d * d;
    s.bias = 0.15f * d;
    s.biasOffset = softClip (s.bias);
    // Drive lowers resolution and rate together: 65536 levels and every sample
    // at 0, 8 levels and every 25th sample at 1.
    s.levels = std::exp2 (16.0f - 13.0f * d);
    s.hold = (int) (24.0f * d * d);
    // 400 Hz at tone 0 up to 18 kHz at tone 1.
    const float fc = belowNyquist (400.0f * std::pow (45.0f, p.dist_tone), sampleRate);
    s.toneCoeff = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * fc / (float) sampleRate);
    s.outGain = mode == DistMode::bitcrush ? 1.0f : 0.8f;
    s.mix = p.dist_mix;

    switch (mode)
    {
        case DistMode::tube: runShaper<DistMode::tube> (left, right, n, s, distToneL, distToneR, crushCount); break;
        case DistMode::overdrive:
            runShaper<DistMode::overdrive> (left, right, n, s, distToneL, distToneR, crushCount);
            break;
        case DistMode::wavefold:
            runShaper<DistMode::wavefold> (left, right, n, s, distToneL, distToneR, crushCount);
            break;
        case DistMode::rectify:
            runShaper<DistMode::rectify> (left, right, n, s, distToneL, distToneR, crushCount);
            break;
        case DistMode::bitcrush:
            for (int i = 0; i < n; ++i)
            {
                // Both channels share one hold counter so they stay sample-aligned;
                // the counter carries over between calls.
                if (crushCount >= s.hold)
                {
                    crushHeldL = quantise (left[i], s.levels);
                    crushHeldR = quantise (right[i], s.levels);
                    crushCount = 0;
                }
                else
                {
                    ++crushCount;
                }
                toneAndBlend (left[i], crushHeldL, distToneL, s);
                toneAndBlend (right[i], crushHeldR, distToneR, s);
            }
            break;
        case DistMode::count:
        default: break;
    }
}

} // namespace pv
