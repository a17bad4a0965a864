#include "FxPlugin/MotionDuck.h"

#include "Params/Choices.h"

#include <algorithm>
#include <cmath>

namespace pv
{

ModulationCoefficients blockCoefficients (const ParamRecord& rec, int sliceLength, double sampleRate) noexcept
{
    const double sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    ModulationCoefficients c;
    c.motionDecay = (float) std::exp (-(double) sliceLength / (0.12 * sr));
    c.duckRelease = (float) std::exp (-1.0 / ((double) std::max (rec.duck_rel, 0.03f) * sr));
    return c;
}

float applyMotion (const ParamRecord& rec, FxP& slice, float& motionEnv, float motionDecay,
                   const SliceContext& ctx) noexcept
{
    const auto src = choiceEntry<MotionSource> (rec.mod_src);
    if ((int) src <= (int) MotionSource::off)
        return 1.0f;

    float v = 0.0f;
    if (src == MotionSource::lfo)
    {
        const double phase = ctx.sliceBeat / Choices::syncBeats[(int) clampedChoiceEntry<SyncDiv> (rec.mod_rate)];
        // fmod keeps the sign of a negative position, and sin's period absorbs it.
        const double arg = 2.0 * juce::MathConstants<double>::pi * std::fmod (phase, 1.0);
        v = std::sin ((float) arg);
    }
    else
    {
        const float level = src == MotionSource::envelope ? ctx.inputLevel : ctx.sidechainLevel;
        motionEnv = std::max (motionEnv * motionDecay, level);
        v = std::clamp (2.0f * motionEnv, 0.0f, 1.0f);
    }

    const float f = v * rec.mod_depth;
    using T = MotionTarget;
    switch (choiceEntry<MotionTarget> (rec.mod_target))
    {
        case T::distDrive: slice.dist_drive = std::clamp (slice.dist_drive + f, 0.0f, 1.0f); break;
        case T::shiftAmount: slice.shift_amt = std::clamp (slice.shift_amt + f, 0.0f, 1.0f); break;
        case T::chorusMix: slice.chor_mix = std::clamp (slice.chor_mix + f, 0.0f, 1.0f); break;
        case T::phaserMix: slice.phas_mix = std::clamp (slice.phas_mix + f, 0.0f, 1.0f); break;
        case T::delayMix: slice.dly_mix = std::clamp (slice.dly_mix + f, 0.0f, 1.0f); break;
        case T::delayFeedback: slice.dly_fb = std::clamp (slice.dly_fb + 0.98f * f, 0.0f, 0.98f); break;
        case T::reverbMix: slice.rev_mix = std::clamp (slice.rev_mix + f, 0.0f, 1.0f); break;
        case T::reverbSize: slice.rev_size = std::clamp (slice.rev_size + f, 0.0f, 1.0f); break;
        case T::eqHigh: slice.eq_high = std::clamp (slice.eq_high + 36.0f * f, -18.0f, 18.0f); break;
        case T::stereoWidth: slice.util_width = std::clamp (slice.util_width + 2.0f * f, 0.0f, 2.0f); break;
        case T::lowPass:
            slice.util_lp = std::clamp (slice.util_lp * std::exp2 (5.0f * f), 500.0f, 20000.0f);
            // Closing the filter must be heard even while the Utility is off.
            if (f < 0.0f && slice.util_on < 0.5f)
                slice.util_on = 1.0f;
            break;
        case T::volume: return std::clamp (1.0f + f, 0.0f, 2.0f);
        case T::count:
        default: break;
    }
    return 1.0f;
}

float duckStep (const ParamRecord& rec, float& duckEnv, float duckRelease, const SliceContext& ctx, int i) noexcept
{
    float t = 0.0f;
    if (choiceEntry<DuckSource> (rec.duck_src) != DuckSource::sidechain)
    {
        const double beat = ctx.sliceBeat + (double) i * ctx.beatsPerSample;
        // beat - trunc(beat) is exactly fmod(beat, 1) (the subtraction is
        // exact), without a library call per sample. Before beat 0 it is
        // negative, so the trigger holds there.
        t = beat - std::trunc (beat) < 0.02 ? 1.0f : 0.0f;
    }
    else if (ctx.hasSidechain)
    {
        t = std::clamp (3.0f * ctx.sidechainLevel, 0.0f, 1.0f);
    }

    // Instant attack; a trigger that is held (every beat's first 2%, a steady
    // sidechain) re-arms whenever the envelope has released a step, so it
    // stays within one release step of full.
    if (duckEnv < t)
        duckEnv = t;
    else
        duckEnv *= duckRelease;
    return 1.0f - duckEnv * rec.duck_amt;
}

} // namespace pv
