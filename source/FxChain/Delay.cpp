#include "FxChain/Delay.h"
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

// What each mode writes into the lines, from the inputs and the filtered reads.
inline void lineInput (DelayMode mode, float xL, float xR, float fb, float fbL, float fbR, float& wL,
                       float& wR) noexcept
{
    switch (mode)
    {
        case DelayMode::pingPong:
            // The mono sum enters the left line only and each line feeds the
            // other, so the repeats start left and alternate.
            wL = 0.5f * (xL + xR) + fb * fbR;
            wR = fb * fbL;
            break;
        case DelayMode::tape:
            wL = tapeSaturate (xL + fb * fbL);
            wR = tapeSaturate (xR + fb * fbR);
            break;
        case DelayMode::stereo:
        case DelayMode::count:
        default:
            wL = xL + fb * fbL;
            wR = xR + fb * fbR;
            break;
    }
}

struct LineRead
{
    float l, r;
};

// Linear interpolation at `delay` samples behind the write position. The
// wobble can stretch the time past the line length, so wrap until the
// position is inside.
inline LineRead readLines (const float* lineL, const float* lineR, int length, int write, float delay) noexcept
{
    const float lengthF = (float) length;
    float r = (float) write - delay;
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
    return { lineL[i0] + (lineL[i1] - lineL[i0]) * frac, lineR[i0] + (lineR[i1] - lineR[i0]) * frac };
}
} // namespace

void Delay::prepare (double newSampleRate, int newFadeLength)
{
    sampleRate = newSampleRate;
    fadeLength = newFadeLength;
    const int length = (int) (8.0 * sampleRate) + 4;
    lineL.resize (length);
    lineR.resize (length);
    // Exactly the length: the container would otherwise keep half as much
    // again in reserve, megabytes per instance.
    lineL.minimiseStorageOverheads();
    lineR.minimiseStorageOverheads();
    reset();
}

void Delay::reset()
{
    lineL.fill (0.0f);
    lineR.fill (0.0f);
    write = 0;
    time = -1.0f;
    modeFade.forget();
    toneGlide.valid = mixGlide.valid = false;
}

void Delay::place (int newWriteIndex, float newEchoTime, float firstLeft, float firstRight) noexcept
{
    write = newWriteIndex;
    time = newEchoTime;
    lineL.set (0, firstLeft);
    lineR.set (0, firstRight);
}

void Delay::process (float* left, float* right, int n, const FxP& p, double bpm) noexcept
{
    if (!isOn (p.dly_on))
    {
        // The next switch-on starts at the target time instead of gliding there.
        time = -1.0f;
        modeFade.forget();
        return;
    }

    const int length = lineL.size();
    if (length < 24 || lineR.size() != length)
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

    if (time < 0.0f)
        time = target;

    // Echo tone: 300 Hz at 0 up to 15 kHz at 1.
    const float fc = belowNyquist (300.0f * std::pow (50.0f, p.dly_tone), sampleRate);
    toneGlide.follow (1.0f - std::exp (-juce::MathConstants<float>::twoPi * fc / (float) sampleRate));
    const double tapeInc = 0.6 / sampleRate; // 0.6 Hz wobble
    const float fb = p.dly_fb;
    mixGlide.follow (p.dly_mix);
    // A mode change blends what the two modes write into the lines and where
    // they read (Tape's wobble moves the read), so neither the output nor the
    // repeats that come back later step.
    modeFade.follow ((int) mode, fadeLength);
    const auto previous = (DelayMode) modeFade.previous;

    // Local copies: the compiler cannot tell the glides from the audio.
    const bool mixMoves = mixGlide.moving(), toneMoves = toneGlide.moving();
    const float steadyMix = mixGlide.to, steadyTone = toneGlide.to;

    float* lineDataL = lineL.getRawDataPointer();
    float* lineDataR = lineR.getRawDataPointer();

    for (int i = 0; i < n; ++i)
    {
        const float xL = left[i];
        const float xR = right[i];

        // One-pole glide: tempo or time changes bend the echoes instead of
        // clicking (time constant 2000 samples). Near the target the step
        // falls below the float's resolution (about two samples short at
        // 18000); from there it closes one ulp a sample, so the glide lands
        // on the target itself.
        if (!juce::exactlyEqual (time, target))
        {
            const float glided = time + (target - time) * 0.0005f;
            time = !juce::exactlyEqual (glided, time) ? glided : std::nextafter (time, target);
        }

        const bool fading = modeFade.fading();
        const float w = fading ? modeFade.step (fadeLength) : 1.0f;
        const bool tape = mode == DelayMode::tape || (fading && previous == DelayMode::tape);
        float wobbled = time;
        if (tape)
        {
            tapePhase += tapeInc;
            if (tapePhase > 1.0)
                tapePhase -= 1.0;
            wobbled = time * (1.0f + 0.003f * std::sin (juce::MathConstants<float>::twoPi * (float) tapePhase));
        }

        auto read = readLines (lineDataL, lineDataR, length, write, mode == DelayMode::tape ? wobbled : time);
        if (fading && (mode == DelayMode::tape) != (previous == DelayMode::tape))
        {
            const auto old =
                readLines (lineDataL, lineDataR, length, write, previous == DelayMode::tape ? wobbled : time);
            read.l = old.l + w * (read.l - old.l);
            read.r = old.r + w * (read.r - old.r);
        }

        // Darken each repeat in the feedback path; the first echo keeps the full
        // bandwidth because the output takes the unfiltered read.
        const float wFb = toneMoves ? toneGlide.at (i, n) : steadyTone;
        feedbackL += (read.l - feedbackL) * wFb;
        feedbackR += (read.r - feedbackR) * wFb;

        float inL, inR;
        lineInput (mode, xL, xR, fb, feedbackL, feedbackR, inL, inR);
        if (fading)
        {
            float oldL, oldR;
            lineInput (previous, xL, xR, fb, feedbackL, feedbackR, oldL, oldR);
            inL = oldL + w * (inL - oldL);
            inR = oldR + w * (inR - oldR);
        }
        lineDataL[write] = inL;
        lineDataR[write] = inR;

        if (++write >= length)
            write = 0;

        // The dry signal comes down to 0.7 at full mix.
        const float mix = mixMoves ? mixGlide.at (i, n) : steadyMix;
        left[i] = xL + mix * read.l - 0.3f * mix * xL;
        right[i] = xR + mix * read.r - 0.3f * mix * xR;
    }
}

} // namespace pv
