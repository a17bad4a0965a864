#pragma once

namespace pv
{

// Every effect parameter's plain value for one slice, in registry order: the
// first 51 floats of the processor's parameter record. Modules only read it.
// Units, as hosts and the window show them: a switch is on above 0.5; a choice
// holds its entry's index (see Params/Choices.h); "0..1" is a fraction of the
// knob's travel (mix 0 = dry, 1 = all effect).
struct FxP
{
    float dist_on;    // switch
    float dist_mode;  // DistMode
    float dist_drive; // 0..1
    float dist_tone;  // 0..1: tone filter corner 400 Hz to 18 kHz
    float dist_mix;   // 0..1

    float shift_on;   // switch
    float shift_mode; // ShiftMode
    float shift_amt;  // 0..1: shift of 0 to 2 kHz on a square law
    float shift_mix;  // 0..1

    float chor_on;    // switch
    float chor_rate;  // Hz, 0.05..5
    float chor_depth; // 0..1
    float chor_mix;   // 0..1

    float phas_on;    // switch
    float phas_rate;  // Hz, 0.02..5
    float phas_depth; // 0..1
    float phas_fb;    // feedback, -0.95..+0.95
    float phas_mix;   // 0..1

    float dly_on;   // switch
    float dly_mode; // DelayMode
    float dly_time; // DelayTime: a note length, played at the host's tempo
    float dly_fb;   // feedback gain, 0..0.98
    float dly_tone; // 0..1: echo filter corner 300 Hz to 15 kHz
    float dly_mix;  // 0..1

    float rev_on;    // switch
    float rev_type;  // ReverbType
    float rev_size;  // 0..1 of the type's own room-size span
    float rev_damp;  // 0..1
    float rev_width; // 0..1
    float rev_mix;   // 0..1

    float eq_on;   // switch
    float eq_low;  // dB, -18..+18, low shelf
    float eq_mid;  // dB, -18..+18, peak at eq_midf
    float eq_midf; // Hz, 200..8000
    float eq_high; // dB, -18..+18, high shelf

    float comp_on;     // switch
    float comp_mode;   // CompMode
    float comp_thresh; // dBFS, -48..0
    float comp_ratio;  // ratio to 1, 1..20
    float comp_amt;    // 0..1: how much of the gain change is applied
    float comp_atk;    // ms, 0.1..100
    float comp_rel;    // ms, 10..1000
    float comp_gain;   // makeup, dB, 0..24

    float util_on;    // switch
    float util_gain;  // dB, -24..+12
    float util_pan;   // -1 (left)..+1 (right)
    float util_width; // 0 (mono)..1 (as is)..2 (twice the side)
    float util_mono;  // Hz, 0..400: mono below this crossover; 10 Hz or less = off
    float util_hp;    // Hz, 20..2000: high-pass corner; out at 21 Hz or less
    float util_lp;    // Hz, 500..20000: low-pass corner; out at 19 900 Hz or more
    float util_ms;    // MidSide
};

static_assert (sizeof (FxP) == 51 * sizeof (float), "FxP must be 51 packed floats");

inline bool isOn (float v) noexcept
{
    return v > 0.5f;
}

} // namespace pv
