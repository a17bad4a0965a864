// The parameter registry, the module-order word and the chain frame,
// checked against the product's parameter table.
#include "FxChain/FxChain.h"
#include "FxChain/ModuleOrder.h"
#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace
{

// Tests three things against expectations written out by hand: the parameter registry, the packed
// module order and the audio chain around its stages. The expected parameters and choice lists sit
// in constant arrays, and the registry tests walk those arrays and compare each row with what the
// registry, the record layout and the host-facing processor report. Small helpers turn a row into
// comparable values, such as a list of strings or a skew factor. The order tests work on plain
// values and the chain tests build their own chain, so no test depends on another having run
// first.
enum Kind
{
    Switch,
    Choice,
    Float
};

// One expected parameter. The rows below fill it by position, so adding or moving a field here
// means changing each row in step.
struct Row
{
    // Position in the host's order. It also fixes the parameter's place in the record, because the
    // first test expects a byte offset of four times this number.
    int index;
    const char* id;
    const char* name;
    const char* label;
    Kind kind;
    // Read for Float rows only. Choice rows leave both at 0 because their range follows from the
    // length of the list, and switches are checked against a literal 0 to 1.
    float min, max;
    float centre; // -1: linear
    // In the parameter's own units, not scaled to 0..1. For a choice it is the entry number, so
    // the 2 of Delay Time means "3/16".
    float defaultValue;
    // Must match a name in the lists array below, since listNamed finds the entries by this text.
    const char* list; // choice list name, for choices
    const char* help;
};

// The parameter table as the user sees it: host order, ids, texts, ranges, defaults.
const Row table[] = {
    { 0, "fxM_dist_on", "Distortion On", "DIST", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "Turns the distortion module on." },
    { 1, "fxM_dist_mode", "Distortion Mode", "MODE", Choice, 0.0f, 0.0f, -1.0f, 0.0f, "distortion modes",
      "Tube = warm, Overdrive = gritty amp, Wavefold = metallic, Bitcrush = lo-fi digital, Rectify = buzzy." },
    { 2, "fxM_dist_drive", "Distortion Drive", "DRIVE", Float, 0.0f, 1.0f, -1.0f, 0.4f, nullptr,
      "How hard the signal is pushed. More = dirtier." },
    { 3, "fxM_dist_tone", "Distortion Tone", "TONE", Float, 0.0f, 1.0f, -1.0f, 0.7f, nullptr,
      "Darkens (left) or brightens (right) the distorted sound." },
    { 4, "fxM_dist_mix", "Distortion Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 1.0f, nullptr,
      "Blend between clean and distorted." },
    { 5, "fxM_shift_on", "Freq Shifter On", "SHIFT", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "Turns the frequency shifter on." },
    { 6, "fxM_shift_mode", "Freq Shifter Mode", "MODE", Choice, 0.0f, 0.0f, -1.0f, 0.0f, "shift modes",
      "Up/Down shift all frequencies; Bode Stereo shifts left up and right down for a swirling stereo effect." },
    { 7, "fxM_shift_amt", "Freq Shift Amount", "AMOUNT", Float, 0.0f, 1.0f, 0.2f, 0.1f, nullptr,
      "How far to shift (0 to 2 kHz). Tiny amounts = slow phasing, big = metallic, inharmonic." },
    { 8, "fxM_shift_mix", "Freq Shifter Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 0.5f, nullptr,
      "Blend between dry and shifted." },
    { 9, "fxM_chor_on", "Chorus On", "CHORUS", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr, "Turns the chorus on." },
    { 10, "fxM_chor_rate", "Chorus Rate", "RATE", Float, 0.05f, 5.0f, 0.8f, 0.6f, nullptr,
      "Speed of the chorus movement." },
    { 11, "fxM_chor_depth", "Chorus Depth", "DEPTH", Float, 0.0f, 1.0f, -1.0f, 0.4f, nullptr,
      "Intensity of the chorus." },
    { 12, "fxM_chor_mix", "Chorus Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 0.5f, nullptr,
      "Blend between dry and chorus." },
    { 13, "fxM_phas_on", "Phaser On", "PHASER", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr, "Turns the phaser on." },
    { 14, "fxM_phas_rate", "Phaser Rate", "RATE", Float, 0.02f, 5.0f, 0.5f, 0.3f, nullptr,
      "Speed of the phaser sweep." },
    { 15, "fxM_phas_depth", "Phaser Depth", "DEPTH", Float, 0.0f, 1.0f, -1.0f, 0.6f, nullptr,
      "How far the phaser sweeps." },
    { 16, "fxM_phas_fb", "Phaser Feedback", "FDBK", Float, -0.95f, 0.95f, -1.0f, 0.5f, nullptr,
      "Makes the phaser more resonant and whooshy." },
    { 17, "fxM_phas_mix", "Phaser Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 0.5f, nullptr,
      "Blend between dry and phased." },
    { 18, "fxM_dly_on", "Delay On", "DELAY", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "Turns the tempo-synced delay on." },
    { 19, "fxM_dly_mode", "Delay Mode", "MODE", Choice, 0.0f, 0.0f, -1.0f, 1.0f, "delay modes",
      "Stereo = echoes both sides, Ping-Pong = bounces left/right, Tape = warm wobbly dub echoes." },
    { 20, "fxM_dly_time", "Delay Time", "TIME", Choice, 0.0f, 0.0f, -1.0f, 2.0f, "delay times",
      "Echo length in musical time. 3/16 is the classic dub-techno delay." },
    { 21, "fxM_dly_fb", "Delay Feedback", "FDBK", Float, 0.0f, 0.98f, -1.0f, 0.45f, nullptr,
      "How many echoes. High = long dub trails." },
    { 22, "fxM_dly_tone", "Delay Tone", "TONE", Float, 0.0f, 1.0f, -1.0f, 0.55f, nullptr,
      "Darker (left) or brighter (right) echoes." },
    { 23, "fxM_dly_mix", "Delay Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 0.25f, nullptr, "How loud the echoes are." },
    { 24, "fxM_rev_on", "Reverb On", "REVERB", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr, "Turns the reverb on." },
    { 25, "fxM_rev_type", "Reverb Type", "TYPE", Choice, 0.0f, 0.0f, -1.0f, 2.0f, "reverb types",
      "Room/Plate/Hall/Vast are algorithmic. Convolution uses a real space (load your own impulse response with "
      "the LOAD IR... button)." },
    { 26, "fxM_rev_size", "Reverb Size", "SIZE", Float, 0.0f, 1.0f, -1.0f, 0.6f, nullptr, "Size of the space." },
    { 27, "fxM_rev_damp", "Reverb Damping", "DAMP", Float, 0.0f, 1.0f, -1.0f, 0.4f, nullptr,
      "Absorbs highs: more damping = darker, softer tail." },
    { 28, "fxM_rev_width", "Reverb Width", "WIDTH", Float, 0.0f, 1.0f, -1.0f, 1.0f, nullptr,
      "Stereo width of the reverb." },
    { 29, "fxM_rev_mix", "Reverb Mix", "MIX", Float, 0.0f, 1.0f, -1.0f, 0.25f, nullptr, "How much reverb." },
    { 30, "fxM_eq_on", "EQ On", "EQ", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr, "Turns the 3-band EQ on." },
    { 31, "fxM_eq_low", "EQ Low", "LOW", Float, -18.0f, 18.0f, -1.0f, 0.0f, nullptr,
      "Boost or cut bass (around 120 Hz)." },
    { 32, "fxM_eq_mid", "EQ Mid", "MID", Float, -18.0f, 18.0f, -1.0f, 0.0f, nullptr, "Boost or cut the mids." },
    { 33, "fxM_eq_midf", "EQ Mid Freq", "MID HZ", Float, 200.0f, 8000.0f, 1000.0f, 1000.0f, nullptr,
      "Which mid frequency to boost or cut." },
    { 34, "fxM_eq_high", "EQ High", "HIGH", Float, -18.0f, 18.0f, -1.0f, 0.0f, nullptr,
      "Boost or cut treble (around 8 kHz)." },
    { 35, "fxM_comp_on", "Compressor On", "COMP", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "Turns the compressor on." },
    { 36, "fxM_comp_mode", "Compressor Mode", "MODE", Choice, 0.0f, 0.0f, -1.0f, 0.0f, "compressor modes",
      "Single Band = classic glue. Multiband (OTT) = squashes lows, mids and highs separately for a loud, in-your-face "
      "sound." },
    { 37, "fxM_comp_thresh", "Comp Threshold", "THRESH", Float, -48.0f, 0.0f, -1.0f, -18.0f, nullptr,
      "Level above which compression starts." },
    { 38, "fxM_comp_ratio", "Comp Ratio", "RATIO", Float, 1.0f, 20.0f, 4.0f, 4.0f, nullptr,
      "How strongly loud parts are turned down." },
    { 39, "fxM_comp_amt", "Comp Amount", "AMOUNT", Float, 0.0f, 1.0f, -1.0f, 1.0f, nullptr,
      "Blend of compressed and dry signal (parallel compression)." },
    { 40, "fxM_comp_atk", "Comp Attack", "ATTACK", Float, 0.1f, 100.0f, 10.0f, 10.0f, nullptr,
      "How fast it reacts. Slow attack keeps punchy transients." },
    { 41, "fxM_comp_rel", "Comp Release", "RELEASE", Float, 10.0f, 1000.0f, 150.0f, 120.0f, nullptr,
      "How fast it lets go. Tune it to the groove for pumping." },
    { 42, "fxM_comp_gain", "Comp Makeup", "GAIN", Float, 0.0f, 24.0f, -1.0f, 3.0f, nullptr,
      "Turns the compressed signal back up." },
    { 43, "fxM_util_on", "Utility On", "UTILITY", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "Turns the utility module on (gain, pan, width, mono bass, filters, mid/side)." },
    { 44, "fxM_util_gain", "Utility Gain", "GAIN", Float, -24.0f, 12.0f, -1.0f, 0.0f, nullptr, "Volume in dB." },
    { 45, "fxM_util_pan", "Utility Pan", "PAN", Float, -1.0f, 1.0f, -1.0f, 0.0f, nullptr, "Left/right balance." },
    { 46, "fxM_util_width", "Utility Width", "WIDTH", Float, 0.0f, 2.0f, -1.0f, 1.0f, nullptr,
      "0% = mono, 100% = normal, 200% = extra wide." },
    { 47, "fxM_util_mono", "Mono Bass", "MONO LO", Float, 0.0f, 400.0f, 120.0f, 0.0f, nullptr,
      "Makes everything below this frequency mono (0 = off). Keeps techno low end solid on big systems." },
    { 48, "fxM_util_hp", "Utility High-Pass", "HP", Float, 20.0f, 2000.0f, 150.0f, 20.0f, nullptr,
      "Removes low rumble below this frequency." },
    { 49, "fxM_util_lp", "Utility Low-Pass", "LP", Float, 500.0f, 20000.0f, 5000.0f, 20000.0f, nullptr,
      "Removes harsh highs above this frequency." },
    { 50, "fxM_util_ms", "Mid/Side Mode", "M/S", Choice, 0.0f, 0.0f, -1.0f, 0.0f, "mid/side modes",
      "Listen to only the middle, only the sides, or swap left and right." },
    { 51, "input", "Input", "INPUT", Float, -24.0f, 24.0f, -1.0f, 0.0f, nullptr, "Input level in dB." },
    { 52, "output", "Output", "OUTPUT", Float, -24.0f, 24.0f, -1.0f, 0.0f, nullptr, "Output level in dB." },
    { 53, "mod_src", "Motion Source", "MOTION", Choice, 0.0f, 0.0f, -1.0f, 0.0f, "Motion sources",
      "MOTION moves one knob for you. LFO = a sweep in time with the song. Envelope = follows how loud the input is. "
      "Sidechain = follows the track sent to the sidechain." },
    { 54, "mod_rate", "Motion Rate", "RATE", Choice, 0.0f, 0.0f, -1.0f, 3.0f, "sync divisions",
      "How long one LFO sweep takes, in musical time." },
    { 55, "mod_depth", "Motion Depth", "DEPTH", Float, -1.0f, 1.0f, -1.0f, 0.5f, nullptr,
      "How far the knob moves. Negative = the opposite way." },
    { 56, "mod_target", "Motion Target", "TARGET", Choice, 0.0f, 0.0f, -1.0f, 6.0f, "Motion targets",
      "Which knob MOTION moves." },
    { 57, "duck_on", "Duck", "DUCK", Switch, 0.0f, 1.0f, -1.0f, 0.0f, nullptr,
      "DUCK: turns the sound down on every kick, for pumping pads and clear low end." },
    { 58, "duck_src", "Duck Source", "SOURCE", Choice, 0.0f, 0.0f, -1.0f, 1.0f, "Duck sources",
      "Sidechain input = ducks when the track you route to the sidechain hits (usually the kick). Every beat = a "
      "built-in pump on each beat." },
    { 59, "duck_amt", "Duck Amount", "AMOUNT", Float, 0.0f, 1.0f, -1.0f, 0.6f, nullptr, "How far the sound dips." },
    { 60, "duck_rel", "Duck Release", "RELEASE", Float, 0.03f, 1.0f, -1.0f, 0.25f, nullptr,
      "How fast it comes back up." },
};

// Ties a list name used in the table to the product's list and to the entries that list should
// hold.
struct ListRow
{
    const char* name;
    // Only the address is stored, so filling the lists array never reads the StringArray and does
    // not depend on it having been constructed already.
    const juce::StringArray* list;
    // The expected texts in order. A choice parameter stores a position in this list, so
    // reordering entries changes what a stored value means.
    std::vector<const char*> entries;
};

const ListRow lists[] = {
    { "distortion modes", &pv::Choices::distModes, { "Tube", "Overdrive", "Wavefold", "Bitcrush", "Rectify" } },
    { "shift modes", &pv::Choices::shiftModes, { "Shift Up", "Shift Down", "Bode Stereo" } },
    { "delay modes", &pv::Choices::dlyModes, { "Stereo", "Ping-Pong", "Tape" } },
    { "delay times", &pv::Choices::dlyTimes, { "1/16", "1/8", "3/16", "1/4", "3/8", "1/2", "1 bar" } },
    { "reverb types", &pv::Choices::revTypes, { "Room", "Plate", "Hall", "Vast", "Convolution" } },
    { "compressor modes", &pv::Choices::compModes, { "Single Band", "Multiband (OTT)" } },
    { "mid/side modes", &pv::Choices::utilMS, { "Stereo", "Mid Only", "Side Only", "Swap L/R" } },
    { "Motion sources",
      &pv::Choices::motionSources,
      { "Off", "LFO (in time)", "Envelope (input level)", "Sidechain level" } },
    { "sync divisions",
      &pv::Choices::syncDivs,
      { "8 bars", "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4 T", "1/8 T", "1/16 T", "1/4 D",
        "1/8 D" } },
    { "Motion targets",
      &pv::Choices::motionTargets,
      { "Distortion drive", "Shifter amount", "Chorus mix", "Phaser mix", "Delay mix", "Delay feedback", "Reverb mix",
        "Reverb size", "EQ high", "Stereo width", "Low-pass", "Volume" } },
    { "Duck sources", &pv::Choices::duckSources, { "Sidechain input", "Every beat" } },
};

// Linear search by text. An unknown name records a failure but still returns a valid reference, so
// the calling test carries on and reports its remaining checks.
const ListRow& listNamed (const char* name)
{
    // Wrapping one side in a juce::String compares the characters. Comparing the two pointers
    // would depend on whether equal literals share an address.
    for (const auto& l : lists)
        if (juce::String (l.name) == name)
            return l;
    // ADD_FAILURE rather than FAIL or an ASSERT, because those contain a plain return and cannot
    // be used in a function that returns a value.
    ADD_FAILURE() << "no list " << name;
    return lists[0];
}

// Converts the expected entries to the product's own list type, so that one == checks count, order
// and spelling together.
juce::StringArray toStrings (const std::vector<const char*>& entries)
{
    juce::StringArray out;
    for (auto* e : entries)
        out.add (e);
    return out;
}

// JUCE maps a value to travel as proportion to the power of skew, so putting the centre at half
// travel needs skew = log 0.5 / log proportion. For the low-pass, 500 to 20000 with centre 5000,
// the proportion is 4500 / 19500 = 0.2308 and the skew about 0.473.
double expectedSkew (const Row& r)
{
    // -1 marks "no centre" even where it lies inside the range.
    if (!juce::exactlyEqual (r.centre, -1.0f) && r.centre > r.min && r.centre < r.max)
        return std::log (0.5) / std::log ((r.centre - r.min) / (r.max - r.min));
    // A skew of 1 is a straight line. A centre on or beyond an end also comes here: at the upper
    // end the proportion is 1, its logarithm is 0, and the division above would have no finite
    // result.
    return 1.0;
}

// Shorthand for the registry under test. The last Registry test hides this function behind a local
// variable of the same name.
const pv::Registry& reg()
{
    return pv::Registry::fxOnly();
}

} // namespace

TEST (Registry, HoldsTheSixtyOneParametersOfTheTableInHostOrder)
{
    // An ASSERT, because the loop indexes defs with the row numbers 0 to 60 and must not start if
    // the registry is shorter.
    ASSERT_EQ (reg().defs.size(), std::size (table));
    for (const auto& r : table)
    {
        // Adds the parameter id to each failure inside the loop, which otherwise would show only
        // the line and the values.
        SCOPED_TRACE (r.id);
        // Looked up by position, not by id, so the id comparison that follows also proves the host
        // order.
        const auto& d = reg().defs[(size_t) r.index];
        EXPECT_EQ (d.id, r.id);
        EXPECT_EQ (d.name, r.name);
        EXPECT_EQ (d.label, r.label);
        EXPECT_EQ (d.help, r.help);
        // The reverse direction: the lookup by id has to lead back to the same position.
        EXPECT_EQ (reg().indexOf (r.id), r.index);
        // Each parameter takes one four-byte slot in host order, so "input" at index 51 is
        // expected at byte 204.
        EXPECT_EQ (d.offset, 4u * (unsigned) r.index);
        EXPECT_FLOAT_EQ (d.defaultValue, r.defaultValue);
        switch (r.kind)
        {
            case Switch:
                EXPECT_EQ (d.type, pv::ParamDef::toggle);
                EXPECT_EQ (d.range.start, 0.0f);
                EXPECT_EQ (d.range.end, 1.0f);
                // A step of 1 over 0 to 1 leaves a switch just its two end values.
                EXPECT_EQ (d.range.interval, 1.0f);
                EXPECT_TRUE (d.choices.isEmpty());
                break;
            case Choice:
            {
                // The braces around this case are needed: without them the later case label would
                // jump past the initialisation of this reference, which does not compile.
                const auto& l = listNamed (r.list);
                EXPECT_EQ (d.type, pv::ParamDef::choice);
                EXPECT_EQ (d.choices, toStrings (l.entries));
                EXPECT_EQ (d.range.start, 0.0f);
                // The range runs over entry numbers, so it ends one below the count: seven delay
                // times give 0 to 6.
                EXPECT_EQ (d.range.end, (float) l.entries.size() - 1.0f);
                EXPECT_EQ (d.range.interval, 1.0f);
                break;
            }
            case Float:
                EXPECT_EQ (d.type, pv::ParamDef::continuous);
                EXPECT_FLOAT_EQ (d.range.start, r.min);
                EXPECT_FLOAT_EQ (d.range.end, r.max);
                // An interval of 0 tells JUCE not to snap values to steps.
                EXPECT_EQ (d.range.interval, 0.0f);
                // Compared with a tolerance because the expected skew is computed in double while
                // the range holds a float.
                EXPECT_NEAR (d.range.skew, expectedSkew (r), 1.0e-5);
                // A symmetric skew would bend the travel outwards from the middle of the range,
                // and the formula in expectedSkew would no longer describe it.
                EXPECT_FALSE (d.range.symmetricSkew);
                EXPECT_TRUE (d.choices.isEmpty());
                break;
        }
    }
}

// Module parameters answer to the prefixed id alone and the global ones to the bare id alone. Both
// wrong spellings have to give -1, the answer for an unknown id.
TEST (Registry, ModuleParametersAreFoundOnlyUnderTheirPrefixedIds)
{
    EXPECT_EQ (reg().indexOf ("fxM_dly_on"), 18);
    EXPECT_EQ (reg().indexOf ("dly_on"), -1);
    EXPECT_EQ (reg().indexOf ("fxM_input"), -1);
    EXPECT_EQ (reg().indexOf ("input"), 51);
}

// Compares the registry's byte offsets with the compiler's own. Reordering, inserting or resizing
// a record field without updating its registration fails here.
TEST (Registry, EveryRecordOffsetLandsOnTheFieldOfTheSameName)
{
// Builds the id and the offset from one field name: dly_on becomes "fxM_dly_on" with the offset of
// dly_on. The offset counts from the start of pv::FxP yet is compared with a record offset, which
// works only while the effect fields stand at the very start of the record.
#define FX(f)                                                                                                          \
    {                                                                                                                  \
        "fxM_" #f, offsetof (pv::FxP, f)                                                                               \
    }
// The same for the global parameters, which carry no prefix and are measured from the start of the
// whole record.
#define PR(f)                                                                                                          \
    {                                                                                                                  \
#f, offsetof(pv::ParamRecord, f)                                                                               \
    }
    const struct
    {
        const char* id;
        std::size_t offset;
    } fields[] = {
        FX (dist_on),    FX (dist_mode),   FX (dist_drive), FX (dist_tone),  FX (dist_mix),   FX (shift_on),
        FX (shift_mode), FX (shift_amt),   FX (shift_mix),  FX (chor_on),    FX (chor_rate),  FX (chor_depth),
        FX (chor_mix),   FX (phas_on),     FX (phas_rate),  FX (phas_depth), FX (phas_fb),    FX (phas_mix),
        FX (dly_on),     FX (dly_mode),    FX (dly_time),   FX (dly_fb),     FX (dly_tone),   FX (dly_mix),
        FX (rev_on),     FX (rev_type),    FX (rev_size),   FX (rev_damp),   FX (rev_width),  FX (rev_mix),
        FX (eq_on),      FX (eq_low),      FX (eq_mid),     FX (eq_midf),    FX (eq_high),    FX (comp_on),
        FX (comp_mode),  FX (comp_thresh), FX (comp_ratio), FX (comp_amt),   FX (comp_atk),   FX (comp_rel),
        FX (comp_gain),  FX (util_on),     FX (util_gain),  FX (util_pan),   FX (util_width), FX (util_mono),
        FX (util_hp),    FX (util_lp),     FX (util_ms),    PR (input),      PR (output),     PR (mod_src),
        PR (mod_rate),   PR (mod_depth),   PR (mod_target), PR (duck_on),    PR (duck_src),   PR (duck_amt),
        PR (duck_rel),
    };
#undef FX
#undef PR
    // Catches a parameter that was registered without being added to the list above, which the
    // loop alone would never notice.
    ASSERT_EQ (std::size (fields), reg().defs.size());
    for (const auto& f : fields)
    {
        // find returns a pointer that is null for an unknown id, hence the ASSERT before it is
        // followed.
        const auto* d = reg().find (f.id);
        ASSERT_NE (d, nullptr) << f.id;
        EXPECT_EQ (d->offset, f.offset) << f.id;
    }
}

TEST (Registry, CentredRangesPutTheirCentreAtMidTravel)
{
    // Spot values from the table, then every continuous range: the centre if
    // it has one, otherwise the arithmetic middle.
    EXPECT_NEAR (reg().find ("fxM_util_lp")->range.convertFrom0to1 (0.5f), 5000.0f, 0.05f);
    EXPECT_NEAR (reg().find ("fxM_eq_midf")->range.convertFrom0to1 (0.5f), 1000.0f, 0.01f);
    // Distortion drive has no centre, so half travel is simply the middle of 0 to 1.
    EXPECT_NEAR (reg().find ("fxM_dist_drive")->range.convertFrom0to1 (0.5f), 0.5f, 1.0e-6f);
    // The skew itself, from log 0.5 / log ((150 - 20) / (2000 - 20)). This pins the formula with a
    // literal number and not just its effect at half travel.
    EXPECT_NEAR (reg().find ("fxM_util_hp")->range.skew, 0.2545f, 1.0e-4f);

    for (const auto& r : table)
    {
        // Half travel is checked for continuous ranges only; choice rows carry 0 for both ends in
        // the table, so a middle computed from them would mean nothing.
        if (r.kind != Float)
            continue;
        // The same condition as in expectedSkew, and the two must change together. Utility Pan
        // shows why -1 is tested first: its range is -1 to 1 and it is linear.
        const bool centred = !juce::exactlyEqual (r.centre, -1.0f) && r.centre > r.min && r.centre < r.max;
        // For example 120 for Mono Bass, which has a centre, and 12 for Comp Makeup, the plain
        // middle of 0 to 24.
        const float middle = centred ? r.centre : 0.5f * (r.min + r.max);
        const auto& d = reg().defs[(size_t) r.index];
        // The tolerance grows with the span of the range, because float rounding does too: about
        // 0.2 for the low-pass with its span of 19500, and 0.00001 for ranges no wider than 1.
        EXPECT_NEAR (d.range.convertFrom0to1 (0.5f), middle, 1.0e-5f * std::max (1.0f, std::abs (r.max - r.min)))
            << r.id;
    }
}

TEST (Registry, ChoiceListsAndBeatTablesHoldTheirEntriesInOrder)
{
    for (const auto& l : lists)
        EXPECT_EQ (*l.list, toStrings (l.entries)) << l.name;

    // Lengths in quarter notes, in the order of the delay time names: "1/16" is 0.25, "3/16" is
    // 0.75, and "1 bar" is 4, a bar of four quarters.
    const double dlyBeats[] = { 0.25, 0.5, 0.75, 1, 1.5, 2, 4 };
    // The same unit for the sync divisions. A triplet lasts two thirds of its plain note, so "1/4
    // T" is 2/3, and a dotted note one and a half times, so "1/4 D" is 1.5.
    const double syncBeats[] = { 32, 16, 8, 4, 2, 1, 0.5, 0.25, 0.125, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0, 1.5, 0.75 };
    // These four checks come before the loops because each loop uses one index for the expected
    // beats, the product's beats and the name printed on failure.
    ASSERT_EQ (std::size (pv::Choices::dlyBeats), std::size (dlyBeats));
    ASSERT_EQ (std::size (pv::Choices::syncBeats), std::size (syncBeats));
    ASSERT_EQ ((int) std::size (dlyBeats), pv::Choices::dlyTimes.size());
    ASSERT_EQ ((int) std::size (syncBeats), pv::Choices::syncDivs.size());
    for (size_t i = 0; i < std::size (dlyBeats); ++i)
        EXPECT_DOUBLE_EQ (pv::Choices::dlyBeats[i], dlyBeats[i]) << pv::Choices::dlyTimes[(int) i];
    for (size_t i = 0; i < std::size (syncBeats); ++i)
        EXPECT_DOUBLE_EQ (pv::Choices::syncBeats[i], syncBeats[i]) << pv::Choices::syncDivs[(int) i];
}

// Works on an empty registry of its own, so the odd ids, the duplicate and the changed prefix
// below never reach the shared one.
TEST (Registry, BuilderAddersShapeEachKind)
{
    pv::Registry r;
    // The builder writes into r through this pointer, so r has to be declared first and outlive
    // it.
    pv::Reg b { &r, {} };

    // The returned definition is read before anything else is added, so these checks do not rely
    // on the reference staying valid while the registry grows.
    auto& fresh = b.add (0, "plain", "Plain", "PLAIN", "help");
    EXPECT_EQ (fresh.type, pv::ParamDef::continuous);
    EXPECT_EQ (fresh.range.start, 0.0f);
    EXPECT_EQ (fresh.range.end, 1.0f);
    EXPECT_EQ (fresh.range.skew, 1.0f);
    EXPECT_EQ (fresh.defaultValue, 0.0f);

    EXPECT_EQ (b.b (4, "sw", "Switch", "SW", true, ""), 1.0f);
    EXPECT_EQ (b.c (8, "two", "Two", "TWO", pv::Choices::compModes, 1, ""), 1.0f);
    b.c (12, "five", "Five", "FIVE", pv::Choices::revTypes, 2, "");
    b.c (16, "one", "One", "ONE", juce::StringArray { "Only" }, 0, "");
    EXPECT_EQ (b.f (20, "hp", "HP", "HP", pv::ParamDef::Unit::none, 20.0f, 2000.0f, 20.0f, "", 150.0f), 20.0f);
    b.f (24, "lin", "Lin", "LIN", pv::ParamDef::Unit::none, 20.0f, 2000.0f, 20.0f, "", -1.0f);
    b.f (28, "edge", "Edge", "EDGE", pv::ParamDef::Unit::none, 20.0f, 2000.0f, 20.0f, "", 2000.0f);

    // Two entries, numbered 0 and 1.
    EXPECT_EQ (r.find ("two")->range.end, 1.0f);
    EXPECT_EQ (r.find ("five")->range.end, 4.0f);
    // One entry would give an end of 0, equal to the start. Converting a value to 0..1 divides by
    // the span, so the end is held at 1.
    EXPECT_EQ (r.find ("one")->range.end, 1.0f); // never a zero-width range
    // The skew for a centre of 150: (150 - 20) / (2000 - 20) = 130 / 1980, which gives about
    // 0.2545.
    EXPECT_NEAR (r.find ("hp")->range.skew, std::log (0.5) / std::log (130.0 / 1980.0), 1.0e-6);
    EXPECT_EQ (r.find ("lin")->range.skew, 1.0f);
    // The centre equals the upper end, where the skew formula would divide by log 1 = 0, so the
    // range has to stay linear.
    EXPECT_EQ (r.find ("edge")->range.skew, 1.0f);

    // Takes effect for registrations made from here on, as the next checks show.
    b.idPrefix = "fxM_";
    b.b (32, "dly_on", "Delay On", "DELAY", false, "");
    EXPECT_EQ (r.defs.back().id, "fxM_dly_on");
    // The prefix becomes part of the id; the bare name is not kept as a second way in.
    EXPECT_EQ (r.indexOf ("dly_on"), -1);

    // A second registration appends and the index follows the newer one.
    b.b (36, "dly_on", "Delay On", "DELAY", true, "");
    // Eight definitions came before the prefix was set, so the first "fxM_dly_on" sits at index 8
    // and this one at index 9.
    EXPECT_EQ (r.indexOf ("fxM_dly_on"), (int) r.defs.size() - 1);
    // Ten, because the older duplicate stays in the list even though its id now leads to the newer
    // one.
    EXPECT_EQ (r.defs.size(), 10u);
}

// Follows the definitions one step further, to the parameter objects a host sees once the
// processor has been constructed.
TEST (Registry, HostParametersAreBuiltFromTheDefinitions)
{
    PulsanvexFxProcessor proc;
    const auto& params = proc.getParameters();
    // Stops the test before the loop, which indexes the parameters by table row.
    ASSERT_EQ (params.size(), 61);
    for (const auto& r : table)
    {
        SCOPED_TRACE (r.id);
        auto* p = params[r.index];
        // The id and version hint belong to this derived JUCE class and not to the base pointer in
        // the list, so a cast is needed and its result checked.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), r.id);
        // JUCE orders Audio Unit parameters by version hint, so a different hint on one parameter
        // would move it for those hosts.
        EXPECT_EQ (withId->getVersionHint(), 1);
        // The argument is the longest text the caller accepts; 100 is longer than any name in the
        // table, so nothing is cut off.
        EXPECT_EQ (p->getName (100), r.name);
        // This label is the unit text a host may show after a value. It is not the short label of
        // the table, which is checked on the definition instead.
        EXPECT_TRUE (p->getLabel().isEmpty());
        const auto& d = reg().defs[(size_t) r.index];
        // JUCE reports defaults scaled to 0..1. Comp Threshold, -18 in a range of -48 to 0, comes
        // out as 30 / 48 = 0.625.
        EXPECT_FLOAT_EQ (p->getDefaultValue(), d.range.convertTo0to1 (d.defaultValue));
        switch (r.kind)
        {
            // The concrete class matters to a host: it decides whether the parameter is offered as
            // a switch, a list or a continuous value.
            case Switch: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->choices, d.choices);
                break;
            }
            case Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (f, nullptr);
                // Exact comparison, without a tolerance: the host's range has to carry the very
                // numbers of the definition.
                EXPECT_EQ (f->range.start, d.range.start);
                EXPECT_EQ (f->range.end, d.range.end);
                EXPECT_EQ (f->range.skew, d.range.skew);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------

TEST (ModuleOrder, PackingClampsEachStageAndUnpackingReadsNibbles)
{
    // Each place in the chain takes four bits, with the first place in the lowest ones. In
    // hexadecimal the word therefore reads from right to left: stages 0 to 8 in order give
    // 876543210.
    EXPECT_EQ (pv::unpackOrder (pv::standardOrder), (pv::OrderList { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (pv::packOrder ({ 0, 1, 2, 3, 4, 5, 6, 7, 8 }), 0x876543210ull);
    EXPECT_EQ (pv::packOrder ({ 8, 7, 6, 5, 4, 3, 2, 1, 0 }), 0x012345678ull);

    // Out-of-range stages are pulled to the nearest end, 12 to 8 and -2 to 0. Clamping looks at
    // each place alone, so the result here holds stage 0 twice and is no longer a permutation.
    const auto clamped = pv::unpackOrder (pv::packOrder ({ 0, 1, 12, 3, 4, 5, 6, 7, -2 }));
    EXPECT_EQ (clamped[2], 8);
    EXPECT_EQ (clamped[8], 0);
    // Nine places of four bits fill 36 bits. Everything above must stay zero, even when each input
    // is too large.
    EXPECT_EQ (pv::packOrder ({ 15, 15, 15, 15, 15, 15, 15, 15, 15 }) >> 36, 0u);
}

TEST (ModuleOrder, MovingAModuleLandsItBesideItsTarget)
{
    const struct
    {
        // Both are stage numbers, not places in the chain. On the standard order the two are the
        // same, which is why the reversed order is tested separately below.
        int dragged, target;
        pv::OrderList expected;
    } cases[] = {
        { 0, 3, { 1, 2, 3, 0, 4, 5, 6, 7, 8 } }, // forward: right after the target
        { 5, 2, { 0, 1, 5, 2, 3, 4, 6, 7, 8 } }, // backward: right before it
        { 8, 0, { 8, 0, 1, 2, 3, 4, 5, 6, 7 } }, { 0, 8, { 1, 2, 3, 4, 5, 6, 7, 8, 0 } },
        { 4, 4, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } }, // onto itself: nothing moves
        { 9, 2, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } }, // not a stage: nothing moves
    };
    // Each case starts afresh from the standard order, so the moves do not build on one another.
    for (const auto& c : cases)
        EXPECT_EQ (pv::unpackOrder (pv::moveModule (pv::standardOrder, c.dragged, c.target)), c.expected)
            << "dragged " << c.dragged << " onto " << c.target;

    // Moves compose on an order that is not the standard one.
    const auto reversed = pv::packOrder ({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });
    // Stage 8 is first here and stage 4 is in the fifth place, so the move runs forward and 8
    // lands right after 4. Judged by stage number alone it would look like a backward move.
    EXPECT_EQ (pv::unpackOrder (pv::moveModule (reversed, 8, 4)), (pv::OrderList { 7, 6, 5, 4, 8, 3, 2, 1, 0 }));
}

// ---------------------------------------------------------------------------

TEST (ChainFrame, StartsWithTheStandardOrderAndUnpreparedDefaults)
{
    // Deliberately not prepared: these are the values a chain has straight after construction.
    pv::FxChain chain;
    EXPECT_EQ (chain.order.load(), pv::standardOrder);
    EXPECT_EQ (chain.irName, "Built-in Hall");
    EXPECT_EQ (chain.sampleRate, 48000.0);
    EXPECT_EQ (chain.maxBlock, 512);
    // A negative time cannot be a real echo length, so it stands apart from any value the delay
    // could be set to.
    EXPECT_EQ (chain.delay.echoTime(), -1.0f);
    // No delay memory is held until prepare knows the sample rate.
    EXPECT_EQ (chain.delay.lineLength(), 0);
}

// The block size is never taken below 512, so 64 becomes 512 while 1024 stays. The line length is
// eight seconds of samples plus 4: 8 x 44100 + 4 = 352804.
TEST (ChainFrame, PrepareSizesTheBlockAndEightSecondDelayLines)
{
    const struct
    {
        double rate;
        int block;
        int maxBlock;
        int lineLength;
    } cases[] = {
        { 48000.0, 64, 512, 384004 },
        { 48000.0, 1024, 1024, 384004 },
        { 44100.0, 512, 512, 352804 },
        { 96000.0, 4096, 4096, 768004 },
    };
    // One chain goes through all the cases, so prepare is also shown to work repeatedly, with the
    // lines getting shorter at 44100 Hz and longer again at 96000 Hz.
    pv::FxChain chain;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block));
        chain.prepare (c.rate, c.block);
        EXPECT_EQ (chain.maxBlock, c.maxBlock);
        EXPECT_EQ (chain.sampleRate, c.rate);
        EXPECT_EQ (chain.delay.lineLength(), c.lineLength);
        EXPECT_EQ (chain.wet.getNumChannels(), 2);
        // At least the block size: a larger buffer is allowed, a smaller one could not hold a full
        // block.
        EXPECT_GE (chain.wet.getNumSamples(), c.maxBlock);
        // Each prepare starts the delay over, with the write position at the beginning and no echo
        // time set.
        EXPECT_EQ (chain.delay.writeIndex(), 0);
        EXPECT_EQ (chain.delay.echoTime(), -1.0f);
    }
}

TEST (ChainFrame, StagesOutsideTheRackOrSwitchedOffLeaveSamplesExactlyAlone)
{
    pv::FxChain chain;
    chain.prepare (48000.0, 512);

    const auto rec = pv::defaultRecord();

    // Runs one stage over a fresh test signal and demands that both channels come back unchanged.
    auto run = [&] (int stage, const pv::FxP& p)
    {
        std::vector<float> l (256), r (256);
        for (int i = 0; i < 256; ++i)
        {
            // Left and right differ in level, frequency and phase, so a swap or a mix between the
            // channels would show up as well.
            l[(size_t) i] = 0.8f * std::sin (0.05f * (float) i);
            r[(size_t) i] = -0.6f * std::cos (0.031f * (float) i);
        }
        // Copies taken before the call, since processStage works in place on l and r.
        const auto l0 = l, r0 = r;
        chain.processStage (stage, l.data(), r.data(), 256, p, 120.0);
        // Exact equality on purpose: a stage that ran and mixed its effect down to nothing could
        // still leave rounding differences, and those count as a change.
        EXPECT_EQ (l, l0) << "stage " << stage;
        EXPECT_EQ (r, r0) << "stage " << stage;
    };

    // With each switch on, the stage number is the only thing left that can keep a stage from
    // running.
    pv::FxP allOn = rec.fx;
    for (float* sw : { &allOn.dist_on, &allOn.shift_on, &allOn.chor_on, &allOn.phas_on, &allOn.dly_on, &allOn.rev_on,
                       &allOn.eq_on, &allOn.comp_on, &allOn.util_on })
        *sw = 1.0f;
    // One below the first stage, one above the last (8), the largest number four bits can hold,
    // and one far outside.
    for (int stage : { -1, 9, 15, 1000 })
        run (stage, allOn);

    pv::FxP allOff = rec.fx; // every switch's default is off; 0.5 still reads as off
    allOff.dly_on = 0.5f;
    // The reverse of the loop above: these stage numbers are all valid, so the switches alone keep
    // the samples untouched.
    for (int stage = 0; stage < pv::numStages; ++stage)
        run (stage, allOff);
}

TEST (Registry, GroupsEveryParameterIntoExactlyOnePanelWithSwitchesThenDropDownsThenKnobs)
{
    const auto& reg = pv::Registry::fxOnly();
    // Counts how often each parameter turns up, over the module panels first and the global groups
    // after them.
    std::vector<int> seen (reg.defs.size(), 0);
    for (int stage = 0; stage < pv::numStages; ++stage)
    {
        const auto shown = reg.moduleParameters (stage);
        // The list must not be empty before front() is read on the next line.
        ASSERT_FALSE (shown.empty()) << pv::stageNames[stage];
        EXPECT_EQ (reg.defs[(size_t) shown.front()].type, (int) pv::ParamDef::toggle) << pv::stageNames[stage];
        // Starts at the lowest rank, so the first parameter of a panel always passes the order
        // check.
        int lastKind = pv::ParamDef::toggle;
        for (const int i : shown)
        {
            ++seen[(size_t) i];
            const int kind = reg.defs[(size_t) i].type;
            // Ranks are spelled out here so that the check does not depend on the numeric order of
            // the type constants.
            const int rank = kind == pv::ParamDef::toggle ? 0 : (kind == pv::ParamDef::choice ? 1 : 2);
            const int lastRank = lastKind == pv::ParamDef::toggle ? 0 : (lastKind == pv::ParamDef::choice ? 1 : 2);
            // Equal ranks are fine, so a panel may hold several knobs in a row; only a step back
            // to an earlier kind fails.
            EXPECT_GE (rank, lastRank) << reg.defs[(size_t) i].id;
            lastKind = kind;
        }
    }
    // The ten parameters outside the modules. Module ids begin with "fxM_", so none of these
    // prefixes can match them a second time.
    for (const char* prefix : { "mod_", "duck_", "input", "output" })
        for (const int i : reg.parametersStartingWith (prefix))
            ++seen[(size_t) i];
    // A count of 0 means a parameter no panel shows, and 2 or more means one that appears twice.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ (seen[i], 1) << reg.defs[i].id;

    // The utility's mid/side choice stands right after its switch, though the
    // record keeps it last.
    const auto utility = reg.moduleParameters (pv::stageUtility);
    // Place 1 is right after the switch at place 0, although the table has this parameter at index
    // 50, behind all the other utility ones.
    EXPECT_EQ (reg.defs[(size_t) utility[1]].id, "fxM_util_ms");
    // One past the last stage gives an empty list, so a caller can loop over the result without
    // checking the stage first.
    EXPECT_TRUE (reg.moduleParameters (pv::numStages).empty());
}
