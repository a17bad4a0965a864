/*
 * Registers the effect modules' parameters, tying each id, text, range and default to a byte
 * offset in the processor's record. Each call on the Reg builder adds one definition: b for a
 * switch, c for a choice list, f for a continuous value. The order of the calls becomes registry
 * order, which the host layout and the panels follow, while fillRecord finds a field by its offset
 * alone. Ranges and defaults are plain values in the units FxP gives.
 */
#include "Params/Choices.h"
#include "Params/FxP.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"

#include <cstddef>

namespace pv
{

// Offsets are taken in ParamRecord, not FxP. They match because fx is the record's first member:
// dist_drive, the third float, is at byte 8 in both.
#define PV_OFF(field) PV_RECORD_OFFSET (fx.field)

// The ids are written without a prefix, since the builder puts its idPrefix in front. Each id must
// keep its module's stem from Registry::moduleStems, such as "dist_". Moving a call changes the
// registry index of the definitions around it.
void addFx (Reg& r)
{
    using U = ParamDef::Unit;
    r.b (PV_OFF (dist_on), "dist_on", "Distortion On", "DIST", false, "Turns the distortion module on.");
    // The number after the list is the default entry's index, so it has to follow any reordering
    // of the list: 0 is Tube.
    r.c (PV_OFF (dist_mode), "dist_mode", "Distortion Mode", "MODE", Choices::distModes, 0,
         "Tube = warm, Overdrive = gritty amp, Wavefold = metallic, Bitcrush = lo-fi digital, Rectify = buzzy.");
    r.f (PV_OFF (dist_drive), "dist_drive", "Distortion Drive", "DRIVE", U::percent, 0.0f, 1.0f, 0.4f,
         "How hard the signal is pushed. More = dirtier.");
    r.f (PV_OFF (dist_tone), "dist_tone", "Distortion Tone", "TONE", U::percent, 0.0f, 1.0f, 0.7f,
         "Darkens (left) or brightens (right) the distorted sound.");
    r.f (PV_OFF (dist_mix), "dist_mix", "Distortion Mix", "MIX", U::percent, 0.0f, 1.0f, 1.0f,
         "Blend between clean and distorted.");

    r.b (PV_OFF (shift_on), "shift_on", "Freq Shifter On", "SHIFT", false, "Turns the frequency shifter on.");
    r.c (PV_OFF (shift_mode), "shift_mode", "Freq Shifter Mode", "MODE", Choices::shiftModes, 0,
         "Up/Down shift all frequencies; Bode Stereo shifts left up and right down for a swirling stereo effect.");
    // On the square law given in FxP, the default 0.1 is 0.01 of 2 kHz, a shift of 20 Hz. The
    // trailing 0.2, which is 80 Hz, is the optional centre argument; calls that leave it out pass
    // -1.
    r.f (PV_OFF (shift_amt), "shift_amt", "Freq Shift Amount", "AMOUNT", U::percent, 0.0f, 1.0f, 0.1f,
         "How far to shift (0 to 2 kHz). Tiny amounts = slow phasing, big = metallic, inharmonic.", 0.2f);
    r.f (PV_OFF (shift_mix), "shift_mix", "Freq Shifter Mix", "MIX", U::percent, 0.0f, 1.0f, 0.5f,
         "Blend between dry and shifted.");

    r.b (PV_OFF (chor_on), "chor_on", "Chorus On", "CHORUS", false, "Turns the chorus on.");
    r.f (PV_OFF (chor_rate), "chor_rate", "Chorus Rate", "RATE", U::hertz, 0.05f, 5.0f, 0.6f,
         "Speed of the chorus movement.", 0.8f);
    r.f (PV_OFF (chor_depth), "chor_depth", "Chorus Depth", "DEPTH", U::percent, 0.0f, 1.0f, 0.4f,
         "Intensity of the chorus.");
    r.f (PV_OFF (chor_mix), "chor_mix", "Chorus Mix", "MIX", U::percent, 0.0f, 1.0f, 0.5f,
         "Blend between dry and chorus.");

    r.b (PV_OFF (phas_on), "phas_on", "Phaser On", "PHASER", false, "Turns the phaser on.");
    r.f (PV_OFF (phas_rate), "phas_rate", "Phaser Rate", "RATE", U::hertz, 0.02f, 5.0f, 0.3f,
         "Speed of the phaser sweep.", 0.5f);
    r.f (PV_OFF (phas_depth), "phas_depth", "Phaser Depth", "DEPTH", U::percent, 0.0f, 1.0f, 0.6f,
         "How far the phaser sweeps.");
    // Spans zero, so isBipolar() is true for it. As a percent it reads from "-95%" to "95%".
    r.f (PV_OFF (phas_fb), "phas_fb", "Phaser Feedback", "FDBK", U::percent, -0.95f, 0.95f, 0.5f,
         "Makes the phaser more resonant and whooshy.");
    r.f (PV_OFF (phas_mix), "phas_mix", "Phaser Mix", "MIX", U::percent, 0.0f, 1.0f, 0.5f,
         "Blend between dry and phased.");

    r.b (PV_OFF (dly_on), "dly_on", "Delay On", "DELAY", false, "Turns the tempo-synced delay on.");
    // Starts on entry 1, Ping-Pong, not on the first entry.
    r.c (PV_OFF (dly_mode), "dly_mode", "Delay Mode", "MODE", Choices::dlyModes, 1,
         "Stereo = echoes both sides, Ping-Pong = bounces left/right, Tape = warm wobbly dub echoes.");
    // Entry 2 is "3/16", 0.75 beats: 375 ms at 120 beats per minute.
    r.c (PV_OFF (dly_time), "dly_time", "Delay Time", "TIME", Choices::dlyTimes, 2,
         "Echo length in musical time. 3/16 is the classic dub-techno delay.");
    // The top is 0.98, just under unity feedback gain; typing "100%" is held to 0.98.
    r.f (PV_OFF (dly_fb), "dly_fb", "Delay Feedback", "FDBK", U::percent, 0.0f, 0.98f, 0.45f,
         "How many echoes. High = long dub trails.");
    r.f (PV_OFF (dly_tone), "dly_tone", "Delay Tone", "TONE", U::percent, 0.0f, 1.0f, 0.55f,
         "Darker (left) or brighter (right) echoes.");
    r.f (PV_OFF (dly_mix), "dly_mix", "Delay Mix", "MIX", U::percent, 0.0f, 1.0f, 0.25f, "How loud the echoes are.");

    r.b (PV_OFF (rev_on), "rev_on", "Reverb On", "REVERB", false, "Turns the reverb on.");
    // Entry 2 is Hall.
    r.c (PV_OFF (rev_type), "rev_type", "Reverb Type", "TYPE", Choices::revTypes, 2,
         "Room/Plate/Hall/Vast are algorithmic. Convolution uses a real space (load your own impulse response "
         "with the LOAD IR... button).");
    r.f (PV_OFF (rev_size), "rev_size", "Reverb Size", "SIZE", U::percent, 0.0f, 1.0f, 0.6f, "Size of the space.");
    r.f (PV_OFF (rev_damp), "rev_damp", "Reverb Damping", "DAMP", U::percent, 0.0f, 1.0f, 0.4f,
         "Absorbs highs: more damping = darker, softer tail.");
    r.f (PV_OFF (rev_width), "rev_width", "Reverb Width", "WIDTH", U::percent, 0.0f, 1.0f, 1.0f,
         "Stereo width of the reverb.");
    r.f (PV_OFF (rev_mix), "rev_mix", "Reverb Mix", "MIX", U::percent, 0.0f, 1.0f, 0.25f, "How much reverb.");

    r.b (PV_OFF (eq_on), "eq_on", "EQ On", "EQ", false, "Turns the 3-band EQ on.");
    // All three EQ gains start at 0 dB, so switching the module on changes no band until a knob
    // moves.
    r.f (PV_OFF (eq_low), "eq_low", "EQ Low", "LOW", U::decibels, -18.0f, 18.0f, 0.0f,
         "Boost or cut bass (around 120 Hz).");
    r.f (PV_OFF (eq_mid), "eq_mid", "EQ Mid", "MID", U::decibels, -18.0f, 18.0f, 0.0f, "Boost or cut the mids.");
    // Default and centre are both 1000 Hz, shown as "1.00 kHz" because hertzText changes unit at
    // 1000.
    r.f (PV_OFF (eq_midf), "eq_midf", "EQ Mid Freq", "MID HZ", U::hertz, 200.0f, 8000.0f, 1000.0f,
         "Which mid frequency to boost or cut.", 1000.0f);
    r.f (PV_OFF (eq_high), "eq_high", "EQ High", "HIGH", U::decibels, -18.0f, 18.0f, 0.0f,
         "Boost or cut treble (around 8 kHz).");

    r.b (PV_OFF (comp_on), "comp_on", "Compressor On", "COMP", false, "Turns the compressor on.");
    r.c (PV_OFF (comp_mode), "comp_mode", "Compressor Mode", "MODE", Choices::compModes, 0,
         "Single Band = classic glue. Multiband (OTT) = squashes lows, mids and highs separately for a loud, "
         "in-your-face sound.");
    // Ends at 0 dB, so isBipolar() is false although the range is negative; it needs an end above
    // zero.
    r.f (PV_OFF (comp_thresh), "comp_thresh", "Comp Threshold", "THRESH", U::decibels, -48.0f, 0.0f, -18.0f,
         "Level above which compression starts.");
    // The low end, 1:1, is no compression.
    r.f (PV_OFF (comp_ratio), "comp_ratio", "Comp Ratio", "RATIO", U::ratio, 1.0f, 20.0f, 4.0f,
         "How strongly loud parts are turned down.", 4.0f);
    r.f (PV_OFF (comp_amt), "comp_amt", "Comp Amount", "AMOUNT", U::percent, 0.0f, 1.0f, 1.0f,
         "Blend of compressed and dry signal (parallel compression).");
    r.f (PV_OFF (comp_atk), "comp_atk", "Comp Attack", "ATTACK", U::milliseconds, 0.1f, 100.0f, 10.0f,
         "How fast it reacts. Slow attack keeps punchy transients.", 10.0f);
    // Centre and default differ here: 150 ms against 120 ms. The top of the range reads "1.00 s".
    r.f (PV_OFF (comp_rel), "comp_rel", "Comp Release", "RELEASE", U::milliseconds, 10.0f, 1000.0f, 120.0f,
         "How fast it lets go. Tune it to the groove for pumping.", 150.0f);
    // Starts at +3 dB, unlike the EQ and utility gains, which start at 0.
    r.f (PV_OFF (comp_gain), "comp_gain", "Comp Makeup", "GAIN", U::decibels, 0.0f, 24.0f, 3.0f,
         "Turns the compressed signal back up.");

    // The utility defaults are neutral: 0 dB, centred, width as is, mono bass off, both filters
    // out and plain stereo.
    r.b (PV_OFF (util_on), "util_on", "Utility On", "UTILITY", false,
         "Turns the utility module on (gain, pan, width, mono bass, filters, mid/side).");
    r.f (PV_OFF (util_gain), "util_gain", "Utility Gain", "GAIN", U::decibels, -24.0f, 12.0f, 0.0f, "Volume in dB.");
    // Plain -0.25 reads "25L", and typing "25L" or "L25" gives -0.25 again.
    r.f (PV_OFF (util_pan), "util_pan", "Utility Pan", "PAN", U::pan, -1.0f, 1.0f, 0.0f, "Left/right balance.");
    // The percent unit is a fraction, so the top of 2 reads "200%" and a typed "150%" is stored as
    // 1.5.
    r.f (PV_OFF (util_width), "util_width", "Utility Width", "WIDTH", U::percent, 0.0f, 2.0f, 1.0f,
         "0% = mono, 100% = normal, 200% = extra wide.");
    r.f (PV_OFF (util_mono), "util_mono", "Mono Bass", "MONO LO", U::hertz, 0.0f, 400.0f, 0.0f,
         "Makes everything below this frequency mono (0 = off). Keeps techno low end solid on big systems.", 120.0f);
    // The default is the bottom of the range, which FxP counts as filter out (21 Hz or less).
    // Raising it above that would filter as soon as the module is on.
    r.f (PV_OFF (util_hp), "util_hp", "Utility High-Pass", "HP", U::hertz, 20.0f, 2000.0f, 20.0f,
         "Removes low rumble below this frequency.", 150.0f);
    // The mirror case: 20000 Hz is above the 19 900 Hz at which the low-pass is out.
    r.f (PV_OFF (util_lp), "util_lp", "Utility Low-Pass", "LP", U::hertz, 500.0f, 20000.0f, 20000.0f,
         "Removes harsh highs above this frequency.", 5000.0f);
    // The last FxP field, at byte 200, so it ends exactly at the struct's 204 bytes.
    r.c (PV_OFF (util_ms), "util_ms", "Mid/Side Mode", "M/S", Choices::utilMS, 0,
         "Listen to only the middle, only the sides, or swap left and right.");
}

#undef PV_OFF

} // namespace pv
