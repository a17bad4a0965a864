#include "FxChain/FxChain.h"
#include "FxChain/Nyquist.h"
#include "FxChain/SoftClip.h"
#include "Params/Choices.h"

#include <cmath>

namespace pv
{

namespace
{
// Tape drives the lines a little harder and scales back, so quiet repeats stay
// at unity while loud ones round off.
inline float tapeSaturate (float v) noexcept
{
    return softClip (1.2f * v) / 1.2f;
}
} // namespace

void FxChain::processDelay (float* left, float* right, int n, const FxP& p, double bpm) noexcept
{
    if (!isOn (p.dly_on))
    {
        // The next switch-on starts at the target time instead of gliding there.
        delayTime = -1.0f;
        return;
    }

    const int length = delayL.size();
    if (length < 24 || delayR.size() != length)
        return; // not prepared yet

    const auto mode = choiceEntry<DelayMode> (p.dly_mode);
    const double beats = Choices::dlyBeats[(int) clampedChoiceEntry<DelayTime> (p.dly_time)];

    // Written so that a missing (0) or NaN tempo also counts as 20 BPM.
    const double tempo = bpm > 20.0 ? bpm : 20.0;
    float target = (float) (beats * 60.0 / tempo * sampleRate);
    if (target < 16.0f)
        target = 16.0f;
    else
        target = std::min (target, (float) (length - 8));

    if (delayTime < 0.0f)
        delayTime = target;

    // Echo tone: 300 Hz at 0 up to 15 kHz at 1.
    const float fc = belowNyquist (300.0f * std::pow (50.0f, p.dly_tone), sampleRate);
    const float w = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * fc / (float) sampleRate);
    const double tapeInc = 0.6 / sampleRate; // 0.6 Hz wobble
    const float fb = p.dly_fb;
    const float mix = p.dly_mix;
    const float lengthF = (float) length;

    float* lineL = delayL.getRawDataPointer();
    float* lineR = delayR.getRawDataPointer();

    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right[i];

        // One-pole glide: tempo or time changes bend the echoes instead of
        // clicking (time constant 2000 samples).
        delayTime += (target - delayTime) * 0.0005f;

        float e = delayTime;
        if (mode == DelayMode::tape)
        {
            tapePhase += tapeInc;
            if (tapePhase > 1.0)
                tapePhase -= 1.0;
            e = delayTime * (1.0f + 0.003f * std::sin (juce::MathConstants<float>::twoPi * (float) tapePhase));
        }

        // The wobble can stretch the time past the line length, so wrap until
        // the position is inside.
        float r = (float) delayWrite - e;
        while (r < 0.0f)
            r += lengthF;
        int i0 = (int) r;
        if (i0 >= length)
        {
            // r + length can round up to exactly length in float.
            i0 -= length;
            r -= lengthF;
        }
        const int i1 = i0 + 1 < length ? i0 + 1 : 0;
        const float frac = r - (float) i0;

        const float readL = lineL[i0] + (lineL[i1] - lineL[i0]) * frac;
        const float readR = lineR[i0] + (lineR[i1] - lineR[i0]) * frac;

        // Darken each repeat in the feedback path; the first echo keeps the full
        // bandwidth because the output takes the unfiltered read.
        delayFbL += (readL - delayFbL) * w;
        delayFbR += (readR - delayFbR) * w;

        switch (mode)
        {
            case DelayMode::pingPong:
                // The mono sum enters the left line only and each line feeds the
                // other, so the repeats start left and alternate.
                lineL[delayWrite] = 0.5f * (xL + xR) + fb * delayFbR;
                lineR[delayWrite] = fb * delayFbL;
                break;
            case DelayMode::tape:
                lineL[delayWrite] = tapeSaturate (xL + fb * delayFbL);
                lineR[delayWrite] = tapeSaturate (xR + fb * delayFbR);
                break;
            case DelayMode::stereo:
            case DelayMode::count:
            default: // a value past the list plays as stereo
                lineL[delayWrite] = xL + fb * delayFbL;
                lineR[delayWrite] = xR + fb * delayFbR;
                break;
        }

        if (++delayWrite >= length)
            delayWrite = 0;

        // The dry signal comes down to 0.7 at full mix.
        left[i] = xL + mix * readL - 0.3f * mix * xL;
        right[i] = xR + mix * readR - 0.3f * mix * xR;
    }
}

} // namespace pv
