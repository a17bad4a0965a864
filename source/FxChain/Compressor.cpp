#include "FxChain/Compressor.h"
#include "Params/Choices.h"

#include <cmath>

namespace pv
{

namespace
{
// Peak follower: fast towards a louder detector value, slow back down.
inline float follow (float& e, float detector, float ca, float cr) noexcept
{
    const float c = e < detector ? ca : cr;
    e = c * e + (1.0f - c) * detector;
    return e > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (e)) : -100.0f;
}

// Hard-knee downward gain in dB: nothing below the threshold, the ratio above.
inline float downwardDb (float envDb, float thresh, float slope) noexcept
{
    return envDb > thresh ? slope * (thresh - envDb) : 0.0f;
}

// One band of the multiband mode: down above the threshold; below it, up by
// half the slope, at most 12 dB, so quiet detail is lifted without dragging
// the noise floor (-70 dB and below) up with it.
inline float bandGain (float envDb, float thresh, float slope) noexcept
{
    if (envDb > thresh)
        return juce::Decibels::decibelsToGain (downwardDb (envDb, thresh, slope));
    if (envDb > -70.0f)
        return juce::Decibels::decibelsToGain (juce::jmin (12.0f, 0.5f * slope * (thresh - envDb)));
    return 1.0f;
}
} // namespace

void Compressor::prepare (const juce::dsp::ProcessSpec& spec, int newFadeLength)
{
    sampleRate = spec.sampleRate;
    fadeLength = newFadeLength;
    for (auto* f : { &xoverLowLP, &xoverLowHP, &xoverHighLP, &xoverHighHP })
        f->prepare (spec);
    xoverLowLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xoverLowLP.setCutoffFrequency (120.0f);
    xoverLowHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xoverLowHP.setCutoffFrequency (120.0f);
    xoverHighLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xoverHighLP.setCutoffFrequency (2500.0f);
    xoverHighHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xoverHighHP.setCutoffFrequency (2500.0f);
    reset();
}

void Compressor::reset()
{
    for (auto* f : { &xoverLowLP, &xoverLowHP, &xoverHighLP, &xoverHighHP })
        f->reset();
    env[0] = env[1] = env[2] = 0.0f;
    modeFade.forget();
    amountGlide.valid = makeupGlide.valid = false;
}

void Compressor::splitLeft (float x, float& low, float& mid, float& high) noexcept
{
    low = xoverLowLP.processSample (0, x);
    const float rest = xoverLowHP.processSample (0, x);
    mid = xoverHighLP.processSample (0, rest);
    high = xoverHighHP.processSample (0, rest);
}

void Compressor::process (float* left, float* right, int n, const FxP& p, juce::AudioBuffer<float>& scratch) noexcept
{
    if (!isOn (p.comp_on))
    {
        modeFade.forget();
        bandsRun = 0;
        return;
    }
    if (n <= 0)
        return;

    amountGlide.follow (p.comp_amt);
    makeupGlide.follow (juce::Decibels::decibelsToGain (p.comp_gain));
    threshGlide.follow (p.comp_thresh);
    slopeGlide.follow (1.0f - 1.0f / p.comp_ratio);

    const bool multiband = choiceEntry<CompMode> (p.comp_mode) == CompMode::multiband;
    if (modeFade.follow (multiband ? 1 : 0, fadeLength))
    {
        // The outgoing mode goes on with its envelopes as they are; the
        // incoming one starts from the level the outgoing one has measured,
        // not from silence (from silence, the multiband's upward gain would
        // lift the first milliseconds by up to 12 dB).
        std::copy (env, env + 3, fadeEnv);
        if (multiband)
        {
            env[1] = env[2] = env[0];
            for (auto* f : { &xoverLowLP, &xoverLowHP, &xoverHighLP, &xoverHighHP })
                f->reset();
        }
        else
        {
            env[0] = juce::jmax (env[0], env[1], env[2]);
        }
    }

    blendChoices (
        modeFade, fadeLength, scratch, left, right, n,
        [&] (float* l, float* r, int count) { processMode (l, r, count, n, p, !multiband, fadeEnv); },
        [&] (float* l, float* r, int count) { processMode (l, r, count, n, p, multiband, env); });
}

void Compressor::processMode (float* left, float* right, int n, int callLength, const FxP& p, bool multiband,
                              float* bandEnv) noexcept
{
    const float rate = (float) sampleRate;
    const float ca = std::exp (-1.0f / (p.comp_atk * 0.001f * rate));
    const float cr = std::exp (-1.0f / (p.comp_rel * 0.001f * rate));
    // Threshold, slope, makeup (linear) and amount glide across a call when
    // they moved.
    const bool gliding = makeupGlide.moving() || amountGlide.moving() || threshGlide.moving() || slopeGlide.moving();
    float makeup = makeupGlide.to;
    float amount = amountGlide.to;
    float thresh = threshGlide.to;
    float slope = slopeGlide.to;

    if (!multiband)
    {
        // Single band, stereo-linked: one envelope from the louder channel, so
        // the image does not shift when one side peaks.
        float deepest = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            if (gliding)
            {
                makeup = makeupGlide.at (i, callLength);
                amount = amountGlide.at (i, callLength);
                thresh = threshGlide.at (i, callLength);
                slope = slopeGlide.at (i, callLength);
            }
            const float xL = left[i], xR = right[i];
            const float envDb = follow (bandEnv[0], juce::jmax (std::abs (xL), std::abs (xR)), ca, cr);
            const float reductionDb = downwardDb (envDb, thresh, slope);
            deepest = juce::jmin (deepest, reductionDb);
            const float g = makeup * juce::Decibels::decibelsToGain (reductionDb);
            left[i] = xL + (g * xL - xL) * amount;
            right[i] = xR + (g * xR - xR) * amount;
        }
        reduction[0] = deepest * amount;
        bandsRun = 1;
        return;
    }

    // Multiband: lows below 120 Hz, mids to 2500 Hz, highs above, each with
    // its own linked envelope. The low band skips the second split, so the
    // bands sum to the input within a few hundredths of a dB near 120 Hz.
    float deepest[3] { 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < n; ++i)
    {
        if (gliding)
        {
            makeup = makeupGlide.at (i, callLength);
            amount = amountGlide.at (i, callLength);
            thresh = threshGlide.at (i, callLength);
            slope = slopeGlide.at (i, callLength);
        }
        const float xL = left[i], xR = right[i];

        const float lowL = xoverLowLP.processSample (0, xL);
        const float lowR = xoverLowLP.processSample (1, xR);
        const float restL = xoverLowHP.processSample (0, xL);
        const float restR = xoverLowHP.processSample (1, xR);
        const float midL = xoverHighLP.processSample (0, restL);
        const float midR = xoverHighLP.processSample (1, restR);
        const float highL = xoverHighHP.processSample (0, restL);
        const float highR = xoverHighHP.processSample (1, restR);

        const float eLow = follow (bandEnv[0], juce::jmax (std::abs (lowL), std::abs (lowR)), ca, cr);
        const float eMid = follow (bandEnv[1], juce::jmax (std::abs (midL), std::abs (midR)), ca, cr);
        const float eHigh = follow (bandEnv[2], juce::jmax (std::abs (highL), std::abs (highR)), ca, cr);
        const float gLow = bandGain (eLow, thresh, slope);
        const float gMid = bandGain (eMid, thresh, slope);
        const float gHigh = bandGain (eHigh, thresh, slope);
        deepest[0] = juce::jmin (deepest[0], downwardDb (eLow, thresh, slope));
        deepest[1] = juce::jmin (deepest[1], downwardDb (eMid, thresh, slope));
        deepest[2] = juce::jmin (deepest[2], downwardDb (eHigh, thresh, slope));

        const float yL = gLow * lowL + gMid * midL + gHigh * highL;
        const float yR = gLow * lowR + gMid * midR + gHigh * highR;
        left[i] = xL + (makeup * yL - xL) * amount;
        right[i] = xR + (makeup * yR - xR) * amount;
    }
    for (int b = 0; b < 3; ++b)
        reduction[b] = deepest[b] * amount;
    bandsRun = 3;
}

} // namespace pv
