#pragma once

namespace pv
{

// Every effect parameter's plain value for one slice, in registry order: the
// first 51 floats of the processor's parameter record. Modules only read it.
struct FxP
{
    float dist_on, dist_mode, dist_drive, dist_tone, dist_mix;
    float shift_on, shift_mode, shift_amt, shift_mix;
    float chor_on, chor_rate, chor_depth, chor_mix;
    float phas_on, phas_rate, phas_depth, phas_fb, phas_mix;
    float dly_on, dly_mode, dly_time, dly_fb, dly_tone, dly_mix;
    float rev_on, rev_type, rev_size, rev_damp, rev_width, rev_mix;
    float eq_on, eq_low, eq_mid, eq_midf, eq_high;
    float comp_on, comp_mode, comp_thresh, comp_ratio, comp_amt, comp_atk, comp_rel, comp_gain;
    float util_on, util_gain, util_pan, util_width, util_mono, util_hp, util_lp, util_ms;
};

static_assert (sizeof (FxP) == 51 * sizeof (float), "FxP must be 51 packed floats");

inline bool isOn (float v) noexcept
{
    return v > 0.5f;
}
inline int choiceIndex (float v) noexcept
{
    return (int) v;
}

} // namespace pv
