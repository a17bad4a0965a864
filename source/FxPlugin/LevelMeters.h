#pragma once

#include "Params/Choices.h"
#include "Params/FxP.h"

#include <atomic>
#include <cmath>

namespace pv
{

// What the window's meters show, handed from the audio thread to the window
// through atomics only: peaks since the window last looked, the compressor's
// gain reduction and the value Motion gives its target. The audio thread
// measures nothing while no window watches, so a closed window costs a
// single relaxed load per block.
class LevelMeters
{
public:
    static constexpr int bands = 3;

    // [message thread] A window showing meters says so, and says when it goes.
    void watch() noexcept { watchers.fetch_add (1, std::memory_order_relaxed); }
    void unwatch() noexcept { watchers.fetch_sub (1, std::memory_order_relaxed); }

    // [audio thread]
    bool watched() const noexcept { return watchers.load (std::memory_order_relaxed) > 0; }

    // [audio thread] Peaks of a slice: the input after input gain, the output
    // before the final clamp (above 1 it clips).
    static float peakOf (const float* l, const float* r, int n) noexcept
    {
        float p = 0.0f;
        for (int i = 0; i < n; ++i)
            p = std::fmax (p, std::fmax (std::fabs (l[i]), std::fabs (r[i])));
        return p;
    }
    void addInputPeak (float peak) noexcept { raise (inputPeak, peak); }
    void addOutputPeak (float peak) noexcept { raise (outputPeak, peak); }

    // [audio thread] The deepest gain reduction of the slice per band in dB
    // (0 or less), and how many bands the compressor ran (0 when off).
    void addReduction (const float* reductionDb, int bandsUsed) noexcept
    {
        activeBands.store (bandsUsed, std::memory_order_relaxed);
        for (int b = 0; b < bandsUsed && b < bands; ++b)
            lower (reduction[b], reductionDb[b]);
    }

    // [audio thread] Motion's target (its MotionTarget entry, -1 when Motion
    // is off) and the plain value it gives that parameter in the latest slice.
    void setMotion (int target, float plainValue) noexcept
    {
        motionValue.store (plainValue, std::memory_order_relaxed);
        motionTarget.store (target, std::memory_order_relaxed);
    }

    // [message thread] Reading a peak or a reduction starts the next one.
    float takeInputPeak() noexcept { return inputPeak.exchange (0.0f, std::memory_order_relaxed); }
    float takeOutputPeak() noexcept { return outputPeak.exchange (0.0f, std::memory_order_relaxed); }
    float takeReduction (int band) noexcept { return reduction[band].exchange (0.0f, std::memory_order_relaxed); }
    int reductionBands() const noexcept { return activeBands.load (std::memory_order_relaxed); }
    int motionTargetEntry() const noexcept { return motionTarget.load (std::memory_order_relaxed); }
    float motionPlainValue() const noexcept { return motionValue.load (std::memory_order_relaxed); }

private:
    static void raise (std::atomic<float>& a, float v) noexcept
    {
        float seen = a.load (std::memory_order_relaxed);
        while (v > seen && !a.compare_exchange_weak (seen, v, std::memory_order_relaxed))
        {
        }
    }
    static void lower (std::atomic<float>& a, float v) noexcept
    {
        float seen = a.load (std::memory_order_relaxed);
        while (v < seen && !a.compare_exchange_weak (seen, v, std::memory_order_relaxed))
        {
        }
    }

    std::atomic<int> watchers { 0 };
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f };
    std::atomic<float> reduction[bands] { { 0.0f }, { 0.0f }, { 0.0f } };
    std::atomic<int> activeBands { 0 };
    std::atomic<int> motionTarget { -1 };
    std::atomic<float> motionValue { 0.0f };

    static_assert (std::atomic<float>::is_always_lock_free, "meters must not lock on the audio thread");
};

// The knob Motion moves for a target (its short parameter id) and the value
// Motion gives it in a slice; Volume moves no knob.
inline const char* motionTargetParameter (MotionTarget t) noexcept
{
    using T = MotionTarget;
    switch (t)
    {
        case T::distDrive: return "fxM_dist_drive";
        case T::shiftAmount: return "fxM_shift_amt";
        case T::chorusMix: return "fxM_chor_mix";
        case T::phaserMix: return "fxM_phas_mix";
        case T::delayMix: return "fxM_dly_mix";
        case T::delayFeedback: return "fxM_dly_fb";
        case T::reverbMix: return "fxM_rev_mix";
        case T::reverbSize: return "fxM_rev_size";
        case T::eqHigh: return "fxM_eq_high";
        case T::stereoWidth: return "fxM_util_width";
        case T::lowPass: return "fxM_util_lp";
        case T::volume:
        case T::count: break;
    }
    return nullptr;
}

inline float motionTargetValue (const FxP& s, MotionTarget t) noexcept
{
    using T = MotionTarget;
    switch (t)
    {
        case T::distDrive: return s.dist_drive;
        case T::shiftAmount: return s.shift_amt;
        case T::chorusMix: return s.chor_mix;
        case T::phaserMix: return s.phas_mix;
        case T::delayMix: return s.dly_mix;
        case T::delayFeedback: return s.dly_fb;
        case T::reverbMix: return s.rev_mix;
        case T::reverbSize: return s.rev_size;
        case T::eqHigh: return s.eq_high;
        case T::stereoWidth: return s.util_width;
        case T::lowPass: return s.util_lp;
        case T::volume:
        case T::count: break;
    }
    return 0.0f;
}

} // namespace pv
