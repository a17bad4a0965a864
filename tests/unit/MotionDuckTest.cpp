// Motion and Duck: what they do to the slice's knob values (through the
// functions the block processing calls) and what reaches the output (through
// the processor, with every module switched off).
#include "FxPlugin/MotionDuck.h"
#include "Params/Choices.h"
#include "Params/ParamRecord.h"
#include "support/AllocationTrap.h"
#include "support/ProcessorProbe.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using orlune::test::TestHost;

namespace
{

// The first group of tests calls applyMotion, duckStep and blockCoefficients directly with a
// hand-built record and SliceContext, so one slice is computed with no audio. The second group
// drives whole blocks through the processor, reads the gain from a constant signal and checks the
// followers through the probe. The choice enums are cast to int here because the case tables also
// hold raw numbers outside the lists, such as 7 or -2, and a parameter is set as a plain number.
constexpr int srcOff = (int) pv::MotionSource::off, srcLfo = (int) pv::MotionSource::lfo,
              srcEnvelope = (int) pv::MotionSource::envelope, srcSidechain = (int) pv::MotionSource::sidechain;
constexpr int rate1Bar = (int) pv::SyncDiv::bar;
constexpr int targetReverbMix = (int) pv::MotionTarget::reverbMix, targetLowPass = (int) pv::MotionTarget::lowPass,
              targetVolume = (int) pv::MotionTarget::volume;
constexpr int duckSidechain = (int) pv::DuckSource::sidechain, duckEveryBeat = (int) pv::DuckSource::everyBeat;

// Treats FxP as a flat row of floats and returns the indices that differ, in ascending order.
// Callers compare that list with an expected one, so a knob moved by mistake shows up even when
// its value still looks plausible.
std::vector<int> changedFields (const pv::FxP& before, const pv::FxP& after)
{
    std::vector<int> out;
    const auto* a = reinterpret_cast<const float*> (&before);
    const auto* b = reinterpret_cast<const float*> (&after);
    // The count is fixed by hand: a field placed after the first 51 floats would escape the
    // comparison, and a smaller struct would be read past its end. Comparing bytes rather than
    // values means that even a change from 0 to -0 is reported.
    for (int i = 0; i < 51; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
            out.push_back (i);
    return out;
}

// Turns a member pointer into the index changedFields uses, by dividing the member's byte offset
// by the size of a float. Both helpers rely on FxP holding nothing but floats up to that member.
int fieldIndex (float pv::FxP::*field)
{
    pv::FxP p {};
    return (int) (reinterpret_cast<char*> (&(p.*field)) - reinterpret_cast<char*> (&p)) / (int) sizeof (float);
}

// A host with every module off, so the output shows only the gains around them.
struct BareHost : TestHost
{
    // With the default of 0 there is no sidechain. Tests that key from one pass 1 or 2, and then
    // find the sidechain in the buffer from channel 2 upwards.
    explicit BareHost (int sidechainChannels = 0) : TestHost (sidechainChannels) { bareRack(); }

    // Sets the position once and does not advance it. Tests that span several blocks and depend on
    // the beat write head.ppq again for each block.
    void play (double ppq)
    {
        head.playing = true;
        head.ppq = ppq;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The slice's knob values

TEST (Motion, EachTargetMovesOnlyItsOwnKnobWithinItsRange)
{
    // An LFO of one bar at beat 1.0 is at its peak (v = 1) and at beat 3.0 at
    // its trough (v = -1), so the Motion amount is the depth times that.
    const struct
    {
        const char* what;
        int target;
        float pv::FxP::*field;
        float base;
        double beat;
        float depth;
        // Expected is base + depth x v x span, then clamped. The span is 1 for drive, mixes,
        // amount and size, 0.98 for feedback, 36 dB for EQ high and 2 for width: 0.45 - 0.25 x
        // 0.98 = 0.205, and 1 + 0.25 x 2 = 1.5. The low-pass moves in octaves instead, five at
        // full depth: 20000 / 2^5 = 625, and 1000 x 2^(5 x 0.4) = 4000.
        float expected;
    } cases[] = {
        { "drive up, clamped", 0, &pv::FxP::dist_drive, 0.4f, 1.0, 1.0f, 1.0f },
        { "drive down", 0, &pv::FxP::dist_drive, 0.4f, 1.0, -0.25f, 0.15f },
        { "shifter amount down, clamped", 1, &pv::FxP::shift_amt, 0.1f, 3.0, 1.0f, 0.0f },
        { "chorus mix", 2, &pv::FxP::chor_mix, 0.5f, 1.0, 0.25f, 0.75f },
        { "phaser mix", 3, &pv::FxP::phas_mix, 0.5f, 3.0, 0.25f, 0.25f },
        { "delay mix", 4, &pv::FxP::dly_mix, 0.25f, 1.0, 0.5f, 0.75f },
        { "delay feedback, clamped at 0.98", 5, &pv::FxP::dly_fb, 0.45f, 1.0, 1.0f, 0.98f },
        { "delay feedback scaled by 0.98", 5, &pv::FxP::dly_fb, 0.45f, 3.0, 0.25f, 0.205f },
        { "reverb mix at beat 1", targetReverbMix, &pv::FxP::rev_mix, 0.25f, 1.0, 1.0f, 1.0f },
        { "reverb mix at beat 3", targetReverbMix, &pv::FxP::rev_mix, 0.25f, 3.0, 1.0f, 0.0f },
        { "reverb size", 7, &pv::FxP::rev_size, 0.6f, 1.0, 0.25f, 0.85f },
        { "EQ high +36 dB clamped", 8, &pv::FxP::eq_high, 0.0f, 1.0, 1.0f, 18.0f },
        { "EQ high -9 dB", 8, &pv::FxP::eq_high, 0.0f, 1.0, -0.25f, -9.0f },
        { "width", 9, &pv::FxP::util_width, 1.0f, 1.0, 0.25f, 1.5f },
        { "width clamped at 2", 9, &pv::FxP::util_width, 1.0f, 1.0, 1.0f, 2.0f },
        { "width clamped at 0", 9, &pv::FxP::util_width, 1.0f, 3.0, 1.0f, 0.0f },
        { "low-pass five octaves down", targetLowPass, &pv::FxP::util_lp, 20000.0f, 3.0, 1.0f, 625.0f },
        { "low-pass up stays at the top", targetLowPass, &pv::FxP::util_lp, 20000.0f, 1.0, 1.0f, 20000.0f },
        { "low-pass two octaves up", targetLowPass, &pv::FxP::util_lp, 1000.0f, 1.0, 0.4f, 4000.0f },
        { "low-pass clamped at 500 Hz", targetLowPass, &pv::FxP::util_lp, 1000.0f, 3.0, 1.0f, 500.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto rec = pv::defaultRecord();
        rec.mod_src = srcLfo;
        rec.mod_rate = rate1Bar;
        rec.mod_target = (float) c.target;
        rec.mod_depth = c.depth;
        rec.fx.*c.field = c.base;

        pv::SliceContext ctx;
        ctx.sliceBeat = c.beat;
        // Motion writes to this copy, so rec.fx keeps the base values and serves as the "before"
        // side of the comparison below.
        pv::FxP slice = rec.fx;
        float env = 0.0f;
        // The 1.0 is the follower's decay, which plays no part with the LFO as source.
        const float m = pv::applyMotion (rec, slice, env, 1.0f, ctx);

        EXPECT_EQ (m, 1.0f);
        // The tolerance grows with the value because the targets differ so much in scale: 1e-5 for
        // a mix, but 0.2 Hz at 20000 Hz.
        EXPECT_NEAR (slice.*c.field, c.expected, 1.0e-5f * std::max (1.0f, c.expected));
        auto changed = changedFields (rec.fx, slice);
        std::vector<int> expectedChanged;
        // A knob already at its limit must come back bit for bit. The low-pass pushed up from
        // 20000 Hz therefore expects an empty list of changes, not a rewritten value that happens
        // to be close.
        if (std::abs (c.expected - c.base) > 0.0f)
            expectedChanged.push_back (fieldIndex (c.field));
        // Closing the low-pass is heard even while the Utility is off.
        const bool opensUtility = c.target == targetLowPass && c.beat > 2.0;
        if (opensUtility)
        {
            EXPECT_EQ (slice.util_on, 1.0f);
            // Inserted at the front because changedFields reports in ascending order and util_on
            // comes before util_lp in the struct.
            expectedChanged.insert (expectedChanged.begin(), fieldIndex (&pv::FxP::util_on));
        }
        EXPECT_EQ (changed, expectedChanged);
    }
}

// Motion may switch the Utility on only when it reads as off. Writing 1.0 regardless would sound
// the same but would alter a stored value that already counts as on, hence the odd 0.7 and the
// exact comparison at the end.
TEST (Motion, LowPassLeavesAUtilityThatIsAlreadyOnAsItIs)
{
    auto rec = pv::defaultRecord();
    rec.mod_src = srcLfo;
    rec.mod_rate = rate1Bar;
    rec.mod_target = targetLowPass;
    rec.mod_depth = 1.0f;
    rec.fx.util_on = 0.7f; // reads as on
    pv::SliceContext ctx;
    ctx.sliceBeat = 3.0;
    pv::FxP slice = rec.fx;
    float env = 0.0f;
    pv::applyMotion (rec, slice, env, 1.0f, ctx);
    EXPECT_EQ (slice.util_on, 0.7f);
    EXPECT_NEAR (slice.util_lp, 625.0f, 0.01f);
}

// For Volume the return value is the whole effect: m = 1 + depth x v, so depth -0.25 at the peak
// gives 0.75 and full depth spans 0 to 2. Targets from count upwards must return the neutral 1
// and, like Volume, leave each knob as it was.
TEST (Motion, VolumeOnlySetsTheOutputFactorAndUnknownTargetsDoNothing)
{
    const struct
    {
        int target;
        double beat;
        float depth, m;
    } cases[] = {
        { targetVolume, 3.0, 1.0f, 0.0f },
        { targetVolume, 1.0, 1.0f, 2.0f },
        { targetVolume, 1.0, -0.25f, 0.75f },
        { targetVolume, 1.0, 0.0f, 1.0f },
        { (int) pv::MotionTarget::count, 1.0, 1.0f, 1.0f },
        { 40, 3.0, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto rec = pv::defaultRecord();
        rec.mod_src = srcLfo;
        rec.mod_rate = rate1Bar;
        rec.mod_target = (float) c.target;
        rec.mod_depth = c.depth;
        pv::SliceContext ctx;
        ctx.sliceBeat = c.beat;
        pv::FxP slice = rec.fx;
        float env = 0.0f;
        EXPECT_NEAR (pv::applyMotion (rec, slice, env, 1.0f, ctx), c.m, 1.0e-6f) << "target " << c.target;
        EXPECT_TRUE (changedFields (rec.fx, slice).empty()) << "target " << c.target;
    }
}

TEST (Motion, LfoCycleLengthFollowsTheRateAndNegativePositionsWrap)
{
    // v read back through Volume at depth 1: m = 1 + v.
    const struct
    {
        int rate;
        double beat;
        // Most rows sit a quarter of the way through the cycle, where the sine peaks, so four
        // times the beat gives the cycle length: 1/6 of a beat for rate 9 means 2/3 of a beat. The
        // eighth-cycle row, sin(45 degrees) = 0.7071, tells a sine from other shapes with the same
        // peaks.
        float v;
    } cases[] = {
        { 3, 1.0, 1.0f },         // 1 bar: a quarter of 4 beats
        { 3, 3.0, -1.0f },        //
        { 3, 0.5, 0.70710678f },  // an eighth of the cycle
        { 3, 2.0, 0.0f },         //
        { 3, -1.0, -1.0f },       // fmod(-0.25, 1) = -0.25
        { 3, -3.0, 1.0f },        //
        { 3, 4000001.0, 1.0f },   // far into a long song
        { 0, 8.0, 1.0f },         // 8 bars = 32 beats
        { 1, 4.0, 1.0f },         // 4 bars
        { 2, 2.0, 1.0f },         // 2 bars
        { 4, 0.5, 1.0f },         // 1/2
        { 5, 0.25, 1.0f },        // 1/4
        { 6, 0.125, 1.0f },       // 1/8
        { 7, 0.0625, 1.0f },      // 1/16
        { 8, 0.03125, 1.0f },     // 1/32
        { 9, 1.0 / 6.0, 1.0f },   // 1/4 T = 2/3 beat
        { 10, 1.0 / 12.0, 1.0f }, // 1/8 T
        { 11, 1.0 / 24.0, 1.0f }, // 1/16 T
        { 12, 0.375, 1.0f },      // 1/4 D = 1.5 beats
        { 13, 0.1875, 1.0f },     // 1/8 D = 0.75 beat
        { 20, 0.1875, 1.0f },     // beyond the list: the last entry
        { -3, 8.0, 1.0f },        // below it: the first
    };
    for (const auto& c : cases)
    {
        auto rec = pv::defaultRecord();
        rec.mod_src = srcLfo;
        rec.mod_rate = (float) c.rate;
        rec.mod_target = targetVolume;
        rec.mod_depth = 1.0f;
        pv::SliceContext ctx;
        ctx.sliceBeat = c.beat;
        pv::FxP slice = rec.fx;
        // A follower that is not zero, together with a decay of 0.5 below, makes stray writes
        // visible: a decay step would leave 0.125 here.
        float env = 0.25f;
        const float m = pv::applyMotion (rec, slice, env, 0.5f, ctx);
        EXPECT_NEAR (m - 1.0f, c.v, 2.0e-5f) << "rate " << c.rate << " at beat " << c.beat;
        EXPECT_EQ (env, 0.25f) << "the LFO leaves the follower alone";
    }
}

TEST (Motion, FollowerAttacksAtOnceDecaysPerSliceAndReadsItsOwnSource)
{
    const struct
    {
        const char* what;
        int src;
        float inputLevel, sidechainLevel, envBefore, decay;
        // The follower becomes the larger of the level and envBefore x decay, and v is twice that,
        // capped at 1. With 0.3 before, a decay of 0.5 and a level of 0.1, 0.15 beats 0.1, so the
        // envelope is 0.15 and v is 0.3. The unused level is set to a different value in the rows
        // that pick a source, so reading the wrong one fails.
        float envAfter, v;
    } cases[] = {
        { "input level", srcEnvelope, 0.4f, 0.9f, 0.0f, 0.9f, 0.4f, 0.8f },
        { "input level clamps v at 1", srcEnvelope, 0.6f, 0.0f, 0.0f, 0.9f, 0.6f, 1.0f },
        { "decays when the level is lower", srcEnvelope, 0.1f, 0.0f, 0.3f, 0.5f, 0.15f, 0.3f },
        { "rises at once when it is higher", srcEnvelope, 0.35f, 0.0f, 0.3f, 0.5f, 0.35f, 0.7f },
        { "sidechain level", srcSidechain, 0.9f, 0.25f, 0.0f, 0.9f, 0.25f, 0.5f },
        { "any source above 3 is the sidechain", 7, 0.9f, 0.25f, 0.0f, 0.9f, 0.25f, 0.5f },
        { "off leaves the follower", srcOff, 0.9f, 0.9f, 0.3f, 0.5f, 0.3f, 0.0f },
        { "a negative source is off", -2, 0.9f, 0.9f, 0.3f, 0.5f, 0.3f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto rec = pv::defaultRecord();
        rec.mod_src = (float) c.src;
        rec.mod_target = targetVolume;
        rec.mod_depth = 1.0f;
        pv::SliceContext ctx;
        ctx.inputLevel = c.inputLevel;
        ctx.sidechainLevel = c.sidechainLevel;
        ctx.hasSidechain = true;
        pv::FxP slice = rec.fx;
        float env = c.envBefore;
        const float m = pv::applyMotion (rec, slice, env, c.decay, ctx);
        EXPECT_NEAR (env, c.envAfter, 1.0e-6f);
        EXPECT_NEAR (m, 1.0f + c.v, 1.0e-6f);
    }
}

// Combines the follower's doubling with the 0.98 span of the feedback: level 0.4 gives v = 0.8, so
// depth 0.5 adds 0.5 x 0.8 x 0.98 = 0.392 to the base of 0.45. Full depth at level 0.5 would reach
// 1.43 and stops at 0.98.
TEST (Motion, EnvelopeOnDelayFeedbackReachesTheSpecifiedValues)
{
    const struct
    {
        float depth, level, feedback;
    } cases[] = { { 0.5f, 0.4f, 0.842f }, { 1.0f, 0.5f, 0.98f }, { -0.5f, 0.4f, 0.058f } };
    for (const auto& c : cases)
    {
        auto rec = pv::defaultRecord();
        rec.mod_src = srcEnvelope;
        rec.mod_target = (float) pv::MotionTarget::delayFeedback;
        rec.mod_depth = c.depth;
        // The expected numbers are worked out from this default, so a changed default should stop
        // here instead of showing up as a wrong modulation.
        ASSERT_EQ (rec.fx.dly_fb, 0.45f);
        pv::SliceContext ctx;
        ctx.inputLevel = c.level;
        pv::FxP slice = rec.fx;
        float env = 0.0f;
        pv::applyMotion (rec, slice, env, 1.0f, ctx);
        EXPECT_NEAR (slice.dly_fb, c.feedback, 1.0e-6f) << "depth " << c.depth << ", level " << c.level;
    }
}

TEST (Duck, ReleaseShorterThan30MillisecondsCountsAs30AndAnUnknownRateAs48kHz)
{
    auto rec = pv::defaultRecord();
    rec.duck_rel = 0.01f;
    const auto shortRelease = pv::blockCoefficients (rec, 32, 48000.0);
    rec.duck_rel = 0.03f;
    const auto floorRelease = pv::blockCoefficients (rec, 32, 48000.0);
    EXPECT_EQ (shortRelease.duckRelease, floorRelease.duckRelease);
    // duckRelease is a factor per sample. Multiplied by itself for the 1440 samples of 0.03 s, it
    // must leave 1/e.
    EXPECT_NEAR (std::pow ((double) floorRelease.duckRelease, 0.03 * 48000.0), std::exp (-1.0), 1.0e-4);

    rec.duck_rel = 0.25f;
    // A sample rate of 0 stands for one that is not known yet. Both coefficients must then equal
    // those for 48 kHz exactly.
    const auto unknown = pv::blockCoefficients (rec, 32, 0.0);
    const auto known = pv::blockCoefficients (rec, 32, 48000.0);
    EXPECT_EQ (unknown.duckRelease, known.duckRelease);
    EXPECT_EQ (unknown.motionDecay, known.motionDecay);
}

TEST (Duck, AnySourceOtherThanSidechainCountsAsEveryBeat)
{
    for (float src : { 1.0f, 1.9f, 5.0f, -1.0f })
    {
        auto rec = pv::defaultRecord();
        rec.duck_src = src;
        rec.duck_amt = 1.0f;
        pv::SliceContext ctx;
        // A whole beat is where the every-beat trigger fires, so at full amount the gain is 0. The
        // silent sidechain would give 1 instead, which makes the two sources easy to tell apart.
        ctx.sliceBeat = 2.0;
        ctx.hasSidechain = true; // and silent
        float env = 0.0f;
        EXPECT_EQ (pv::duckStep (rec, env, 0.99f, ctx, 0), 0.0f) << "source " << src;
    }
    auto rec = pv::defaultRecord();
    rec.duck_src = 0.7f; // truncates to the sidechain
    pv::SliceContext ctx;
    ctx.sliceBeat = 2.0;
    float env = 0.0f;
    // Still on a whole beat, where the every-beat source would duck. A gain of exactly 1 shows
    // that 0.7 was cut to 0, the sidechain, rather than rounded to 1.
    EXPECT_EQ (pv::duckStep (rec, env, 0.99f, ctx, 0), 1.0f);
}

// ---------------------------------------------------------------------------
// Through the processor

TEST (Motion, LfoOnVolumeFollowsTheBeatPositionOfEachSlice)
{
    const struct
    {
        bool playing;
        double position; // host position while playing, the running clock while stopped
        // The gain is 1 + v for a one-bar sine: beat 1 gives 2 and beat 3 gives 0. Beat -1 lies at
        // the same point of the bar as beat 3, so it is silent too.
        float gain;
    } cases[] = {
        { true, 1.0, 2.0f },  { true, 3.0, 0.0f },  { true, -1.0, 0.0f },
        { true, -3.0, 2.0f }, { false, 1.0, 2.0f }, { false, 3.0, 0.0f },
    };
    for (const auto& c : cases)
    {
        BareHost host;
        host.set ("mod_src", srcLfo);
        host.set ("mod_rate", rate1Bar);
        host.set ("mod_target", targetVolume);
        host.set ("mod_depth", 1.0f);
        if (c.playing)
            host.play (c.position);
        else
            PulsanvexFxProcessorProbe::beatClock (host.proc) = c.position;

        // Exactly one slice, so a single gain, taken at the beat where the block starts, must
        // cover all 32 samples.
        auto b = host.buffer (32, 0.25f, -0.25f);
        host.process (b);
        for (int i = 0; i < 32; ++i)
        {
            ASSERT_NEAR (b.getSample (0, i), 0.25f * c.gain, 1.0e-5f)
                << (c.playing ? "playing at " : "stopped at ") << c.position << ", sample " << i;
            ASSERT_NEAR (b.getSample (1, i), -0.25f * c.gain, 1.0e-5f);
        }
    }
}

TEST (Motion, ModulatedValueHoldsForEach32SampleSliceThenMoves)
{
    BareHost host;
    host.set ("mod_src", srcLfo);
    host.set ("mod_rate", 7); // 1/16: a cycle of 3000 samples at 120 BPM
    host.set ("mod_target", targetVolume);
    host.set ("mod_depth", 1.0f);
    host.play (0.0);

    auto b = host.buffer (512, 0.25f, 0.25f);
    host.process (b);
    EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceCount (host.proc), 16);
    for (int slice = 0; slice < 16; ++slice)
    {
        const int start = slice * 32;
        // At 120 BPM and 48 kHz a beat is 24000 samples, and a 1/16 cycle is 0.25 of a beat. Slice
        // 1 starts at sample 32, a phase of 0.0107, which gives a gain of about 1.067. The phase
        // is taken at the start of the slice, not at its middle.
        const double phase = (start / 24000.0) / 0.25;
        const float gain = 1.0f + std::sin ((float) (2.0 * juce::MathConstants<double>::pi * phase));
        for (int i = start; i < start + 32; ++i)
            ASSERT_NEAR (b.getSample (0, i), 0.25f * gain, 1.0e-5f) << "slice " << slice << ", sample " << i;
        if (slice > 0)
        {
            // The 512 samples cover about 0.17 of the cycle and stay short of the peak at 0.25, so
            // the gain rises at each boundary and neighbouring slices cannot share a value by
            // symmetry.
            EXPECT_NE (b.getSample (0, start), b.getSample (0, start - 1)) << "slice " << slice;
        }
    }
}

TEST (Motion, VolumeSilencesOrDoublesBeforeTheOutputGainAndClamp)
{
    const struct
    {
        double beat;
        // The fourth row fixes the order of the gains: 0.7 x 2 = 1.4, and -6 dB (x 0.5012) brings
        // it to 0.7017. A clamp between the two steps would give 0.5012 instead.
        float depth, outDb, x, expected;
    } cases[] = {
        { 3.0, 1.0f, 0.0f, 0.4f, 0.0f },       // f = -1: silence
        { 1.0, 1.0f, 0.0f, 0.4f, 0.8f },       // f = +1: doubled
        { 1.0, 1.0f, 0.0f, 0.7f, 1.0f },       // doubled, then clamped
        { 1.0, 1.0f, -6.0f, 0.7f, 0.701662f }, // doubled and turned down: no clamp in between
        { 1.0, -0.5f, 0.0f, 0.4f, 0.2f },
    };
    for (const auto& c : cases)
    {
        BareHost host;
        host.set ("mod_src", srcLfo);
        host.set ("mod_rate", rate1Bar);
        host.set ("mod_target", targetVolume);
        host.set ("mod_depth", c.depth);
        host.set ("output", c.outDb);
        host.play (c.beat);
        auto b = host.buffer (32, c.x, c.x);
        host.process (b);
        EXPECT_NEAR (b.getSample (0, 7), c.expected, 2.0e-5f) << "beat " << c.beat << ", depth " << c.depth;
    }
}

TEST (Motion, EnvelopeFollowsTheInputAfterInputGain)
{
    BareHost host;
    host.set ("mod_src", srcEnvelope);
    host.set ("mod_target", targetVolume);
    host.set ("mod_depth", 0.5f);
    host.set ("input", 6.0f);

    // The louder right channel at +6 dB is a level of 0.399: v = 0.798, m = 1.399.
    auto b = host.buffer (32, 0.1f, -0.2f);
    host.process (b);
    // Read back from the parameter rather than computed from 6.0, so rounding in the parameter's
    // range cannot upset the tight tolerances below.
    const float inGain = juce::Decibels::decibelsToGain (host.raw ("input"));
    const float level = 0.2f * inGain;
    const float m = 1.0f + 0.5f * 2.0f * level;
    EXPECT_NEAR (PulsanvexFxProcessorProbe::motionEnv (host.proc), level, 1.0e-6f);
    // The left channel gets the same factor as the right although it is quieter: the follower
    // takes one level for both channels, the larger magnitude.
    EXPECT_NEAR (b.getSample (0, 0), 0.1f * inGain * m, 1.0e-5f);
    EXPECT_NEAR (b.getSample (1, 0), -level * m, 1.0e-5f);
}

TEST (Motion, SidechainFollowerReadsEverySidechainChannelAndFallsWithA120MsTimeConstant)
{
    BareHost host (2);
    host.set ("mod_src", srcSidechain);
    host.set ("mod_target", targetVolume);
    host.set ("mod_depth", 1.0f);

    // Only the sidechain's right channel carries the burst; the main input is
    // steady, so a follower reading the input would hold still.
    auto burst = host.buffer (32, 0.25f, 0.25f);
    // Channels 2 and 3 are the sidechain's left and right. The negative sign also checks that the
    // follower takes the magnitude.
    burst.setSample (3, 5, -0.5f);
    host.process (burst);
    EXPECT_EQ (PulsanvexFxProcessorProbe::motionEnv (host.proc), 0.5f);
    // Sample 0 is already doubled although the burst comes at sample 5: the level of the whole
    // slice is measured before its gain is applied.
    EXPECT_NEAR (burst.getSample (0, 0), 0.5f, 1.0e-6f);

    // 180 slices of 32 samples are 0.12 s: the follower is down to 1/e.
    auto quiet = host.buffer (180 * 32, 0.25f, 0.25f);
    host.process (quiet);
    EXPECT_NEAR (PulsanvexFxProcessorProbe::motionEnv (host.proc), 0.5f * std::exp (-1.0f), 1.0e-4f);
    // The first sample of the last slice, so all 180 decay steps have been taken. Since v is twice
    // the envelope, 2 x 0.5 / e leaves 1/e above the base gain of 1.
    EXPECT_NEAR (quiet.getSample (0, 179 * 32), 0.25f * (1.0f + std::exp (-1.0f)), 1.0e-4f);
    // The follower decays before it is used, so the first quiet slice is already one step down.
    EXPECT_NEAR (quiet.getSample (0, 0), 0.25f * (1.0f + std::exp (-32.0f / 5760.0f)), 1.0e-5f);

    // A short last slice decays as much as a full one: 300 samples are ten steps.
    const float before = PulsanvexFxProcessorProbe::motionEnv (host.proc);
    auto shortTail = host.buffer (300, 0.25f, 0.25f);
    host.process (shortTail);
    // Nine full slices and one of 12 samples make ten steps, which is why the exponent uses 320
    // samples and not 300.
    EXPECT_NEAR (PulsanvexFxProcessorProbe::motionEnv (host.proc), before * std::exp (-320.0f / 5760.0f), 1.0e-6f);
}

TEST (Motion, WithoutASidechainTheSidechainFollowerOnlyDecays)
{
    BareHost host; // sidechain bus disabled: the extra channels are not the sidechain
    host.set ("mod_src", srcSidechain);
    host.set ("mod_target", targetVolume);
    host.set ("mod_depth", 1.0f);
    // Seeded by hand, since nothing can raise this follower without a sidechain. The 0.9 in the
    // extra channels would push it to 0.9 at once if they were read.
    PulsanvexFxProcessorProbe::motionEnv (host.proc) = 0.2f;

    juce::AudioBuffer<float> b (4, 64);
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 4; ++ch)
            b.setSample (ch, i, ch < 2 ? 0.25f : 0.9f);
    host.process (b);
    const float decay = std::exp (-32.0f / 5760.0f);
    // 64 samples are two slices, hence the decay squared. The output check below looks at the
    // first slice, after one step only.
    EXPECT_NEAR (PulsanvexFxProcessorProbe::motionEnv (host.proc), 0.2f * decay * decay, 1.0e-6f);
    EXPECT_NEAR (b.getSample (0, 0), 0.25f * (1.0f + 0.4f * decay), 1.0e-5f);
}

// Modulation must act on the slice's own values only. If it reached the block's record or the
// parameter, each slice would start from the previous result and the knob would drift, or the host
// would see it move.
TEST (Motion, LeavesTheParametersAndTheBlockRecordUntouched)
{
    const struct
    {
        int target;
        const char* id;
        float pv::FxP::*field;
    } cases[] = {
        { targetReverbMix, "fxM_rev_mix", &pv::FxP::rev_mix },
        { targetLowPass, "fxM_util_lp", &pv::FxP::util_lp },
        { targetLowPass, "fxM_util_on", &pv::FxP::util_on },
        { 5, "fxM_dly_fb", &pv::FxP::dly_fb },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        BareHost host;
        host.set ("mod_src", srcLfo);
        host.set ("mod_rate", 5); // 1/4: a full cycle every beat
        host.set ("mod_target", (float) c.target);
        // The eight blocks cover only the first 0.17 of a cycle, where the sine is not negative. A
        // negative depth therefore pulls each target down, which closes the low-pass and so brings
        // in the util_on case as well.
        host.set ("mod_depth", -1.0f);
        host.play (0.0);
        auto* param = host.proc.apvts.getParameter (c.id);
        const float normalised = param->getValue();
        const float plain = host.raw (c.id);

        for (int k = 0; k < 8; ++k)
        {
            auto b = host.buffer (512, 0.1f, 0.1f);
            host.process (b);
            host.head.ppq = *host.head.ppq + 512.0 / 24000.0;
        }
        EXPECT_EQ (param->getValue(), normalised);
        EXPECT_EQ (host.raw (c.id), plain);
        // The record for the block is compared in plain units with the value read before playback.
        // For util_on this shows that opening the Utility for a slice does not stay behind in the
        // record.
        EXPECT_EQ (PulsanvexFxProcessorProbe::params (host.proc).fx.*c.field, plain);
    }
}

TEST (Duck, EveryBeatHolds480SamplesAt120BpmThenReleases)
{
    BareHost host;
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", duckEveryBeat);
    host.set ("duck_amt", 1.0f);
    host.set ("duck_rel", 0.25f);
    host.play (0.0);

    // Two beats of a steady 0.5, fed in host blocks of 512.
    const int total = 48000;
    std::vector<float> out;
    for (int pos = 0; pos < total; pos += 512)
    {
        // The position is set from the sample count before each block, so the second beat falls at
        // sample 24000, inside a host block and not at its edge.
        host.head.ppq = pos / 24000.0;
        // 48000 is not a multiple of 512: the last block is cut to 384 samples so that the output
        // ends exactly after two beats.
        auto b = host.buffer (std::min (512, total - pos), 0.5f, 0.5f);
        host.process (b);
        for (int i = 0; i < b.getNumSamples(); ++i)
            out.push_back (b.getSample (0, i));
    }

    const float rel = host.raw ("duck_rel") * 48000.0f;
    // A held trigger re-arms the envelope whenever it has released a step, so
    // it stays within one release step of full: at most 0.5 x (1 - e^(-1/rel)).
    const float oneStep = 0.5f * (1.0f - std::exp (-1.0f / rel)) + 1.0e-7f;
    for (int beatStart : { 0, 24000 })
    {
        SCOPED_TRACE (beatStart);
        // The first sample of the second beat may land a hair before it.
        for (int i = beatStart + 1; i < beatStart + 479; ++i)
            ASSERT_LE (out[(size_t) i], oneStep) << "sample " << i;
        // Just past the hold the gain must have begun to rise, but only by a step or two. The
        // upper limit catches an envelope that jumps back instead of releasing.
        EXPECT_GT (out[(size_t) beatStart + 481], 0.0f);
        EXPECT_LT (out[(size_t) beatStart + 481], 1.0e-3f);
    }
    // After the hold the envelope falls by e in the release time.
    EXPECT_NEAR (out[480 + 12000], 0.5f * (1.0f - std::exp (-12000.0f / rel)), 1.0e-3f);
    // The hold ends at sample 480, so 23519 samples of release have passed just before the next
    // beat. The envelope is then still near 0.14, and the second beat has to lift it back to full
    // from there.
    EXPECT_NEAR (out[23999], 0.5f * (1.0f - std::exp (-23519.0f / rel)), 1.0e-3f);
}

// An ordinary hold starting on beat -2 would end after 480 samples. The block of 512 runs past
// that point, so its last samples show that the trigger is still held.
TEST (Duck, BeforeBeatZeroTheTriggerHoldsThroughout)
{
    BareHost host;
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", duckEveryBeat);
    host.play (-2.0);
    const float amount = host.raw ("duck_amt");
    // Uses the default amount, and the assertion makes sure there is a partial duck to look at:
    // 0.5 x (1 - 0.6) = 0.2.
    ASSERT_NEAR (amount, 0.6f, 1.0e-6f);

    // Held throughout, within one release step (see above).
    const float oneStep = 0.5f * amount * (1.0f - std::exp (-1.0f / (host.raw ("duck_rel") * 48000.0f))) + 1.0e-7f;
    auto b = host.buffer (512, 0.5f, -0.5f);
    host.process (b);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_NEAR (b.getSample (0, i), 0.5f * (1.0f - amount), oneStep) << "sample " << i;
        ASSERT_NEAR (b.getSample (1, i), -0.5f * (1.0f - amount), oneStep);
    }
    // Exact only for the first sample, where the trigger lifts the envelope to full before a
    // release step has been applied.
    EXPECT_EQ (b.getSample (0, 0), 0.5f * (1.0f - amount));
}

TEST (Duck, SidechainPeakTimesThreeSetsTheDuckForTheWholeSlice)
{
    const struct
    {
        int channels;
        float peak;
        int peakChannel;
        // t is three times the sidechain's magnitude, capped at 1: a peak of 0.1 gives 0.3, and at
        // full amount the main signal falls from 0.5 to 0.35.
        float t;
    } cases[] = {
        { 1, 0.5f, 0, 1.0f },                        // 1.5 clamped
        { 1, 0.1f, 0, 0.3f }, { 1, -0.1f, 0, 0.3f }, // the magnitude counts
        { 2, 0.1f, 1, 0.3f },                        // a peak on the right sidechain channel only
        { 2, 0.0f, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channel(s), peak " + juce::String (c.peak));
        BareHost host (c.channels);
        host.set ("duck_on", 1.0f);
        host.set ("duck_src", duckSidechain);
        host.set ("duck_amt", 1.0f);

        // The hit sits in the middle of the second slice.
        auto b = host.buffer (96, 0.5f, 0.5f);
        // Sample 40 lies in the slice from 32 to 63. The duck is nevertheless expected from sample
        // 32, because the slice's peak is found before its samples are processed.
        b.setSample (2 + c.peakChannel, 40, c.peak);
        host.process (b);
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (b.getSample (0, i), 0.5f) << "a hit never reaches back before its slice";
        EXPECT_NEAR (b.getSample (0, 32), 0.5f * (1.0f - c.t), 1.0e-6f);
        // The trigger stays up to the end of the slice, so the gain may stray by no more than the
        // small release steps between re-arms, hence the wider tolerance.
        EXPECT_NEAR (b.getSample (0, 63), 0.5f * (1.0f - c.t), 1.0e-4f);
        EXPECT_EQ (b.getSample (2 + c.peakChannel, 40), c.peak) << "the sidechain is not written";
        if (c.t > 0.0f)
        {
            EXPECT_GT (b.getSample (0, 95), b.getSample (0, 64)) << "releases once the slices are quiet";
        }
    }
}

TEST (Duck, WithoutASidechainTheSidechainDuckNeverTriggers)
{
    BareHost host; // bus disabled, although the buffer carries extra channels
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", duckSidechain);
    host.set ("duck_amt", 1.0f);
    juce::AudioBuffer<float> b (4, 64);
    // Full-scale signal in the extra channels would give a complete duck if they were taken for a
    // sidechain.
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), ch < 2 ? 0.5f : 1.0f, 64);
    host.process (b);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (b.getSample (0, i), 0.5f);
    // Checked as well as the audio, because an envelope raised without being heard would still
    // duck later.
    EXPECT_EQ (PulsanvexFxProcessorProbe::duckEnv (host.proc), 0.0f);
}

TEST (Duck, ReleaseTimeIsTheTimeToFallByE)
{
    for (float release : { 0.03f, 0.25f, 1.0f })
    {
        BareHost host (1);
        host.set ("duck_on", 1.0f);
        host.set ("duck_src", duckSidechain);
        host.set ("duck_amt", 1.0f);
        host.set ("duck_rel", release);
        const float rel = host.raw ("duck_rel");

        const int fall = (int) std::lround (rel * 48000.0f);
        // One slice for the hit, the release time itself, and one more slice so that the sample
        // read below lies inside the buffer.
        auto b = host.buffer (32 + fall + 32, 0.5f, 0.5f);
        b.setSample (2, 0, 0.5f);
        host.process (b);
        // The first slice ends on a released sample; each later sample falls by the same factor.
        const float env = 1.0f - b.getSample (0, 31 + fall) / 0.5f;
        EXPECT_NEAR (env, std::exp (-1.0f), 2.0e-3f) << "release " << rel << " s";
    }
}

TEST (Duck, SwitchingOffFreezesTheEnvelopeAndSwitchingOnResumesIt)
{
    BareHost host (1);
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", duckSidechain);
    host.set ("duck_amt", 1.0f);

    auto hit = host.buffer (64, 0.5f, 0.5f);
    hit.setSample (2, 0, 0.5f);
    host.process (hit);
    const float frozen = PulsanvexFxProcessorProbe::duckEnv (host.proc);
    // The second, quiet slice has released a little, so the value is below 1 but still high enough
    // to tell a frozen envelope from one that was reset or went on falling.
    ASSERT_GT (frozen, 0.9f);

    host.set ("duck_on", 0.0f);
    auto off = host.buffer (512, 0.5f, 0.5f);
    off.setSample (2, 100, 0.5f); // a hit while Duck is off raises nothing
    host.process (off);
    EXPECT_EQ (PulsanvexFxProcessorProbe::duckEnv (host.proc), frozen);
    EXPECT_EQ (off.getSample (0, 100), 0.5f);
    // With Motion and Duck both inactive the block is not cut into 32-sample slices.
    EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceLength (host.proc), 512);

    host.set ("duck_on", 1.0f);
    auto on = host.buffer (32, 0.5f, 0.5f);
    host.process (on);
    const float rel = pv::blockCoefficients (PulsanvexFxProcessorProbe::params (host.proc), 32, 48000.0).duckRelease;
    // The envelope continues from the frozen value and takes one release step before it is applied
    // to the first sample. The time spent switched off does not count as release.
    EXPECT_NEAR (on.getSample (0, 0), 0.5f * (1.0f - frozen * rel), 1.0e-6f);
}

TEST (ModulationState, EnvelopesCarryOverBlocksTransportStopsAndRepreparation)
{
    BareHost host (1);
    host.set ("mod_src", srcSidechain);
    host.set ("mod_target", targetVolume);
    host.set ("mod_depth", 1.0f);
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", duckSidechain);
    host.set ("duck_amt", 1.0f);
    host.play (0.0);

    auto hit = host.buffer (32, 0.25f, 0.25f);
    hit.setSample (2, 3, 0.2f);
    host.process (hit);
    const float motionEnv = PulsanvexFxProcessorProbe::motionEnv (host.proc);
    const float duckEnv = PulsanvexFxProcessorProbe::duckEnv (host.proc);
    EXPECT_EQ (motionEnv, 0.2f);
    // One hit feeds both followers with different scaling: Motion stores the peak of 0.2 itself,
    // while Duck stores three times the peak, less a small release.
    EXPECT_NEAR (duckEnv, 0.6f, 1.0e-4f);

    // The transport stops and the host prepares again, even at another rate.
    host.head.playing = false;
    host.prepare (44100.0, 256);
    // Preparing ends at the original rate, so the coefficients computed below for 48 kHz are the
    // ones in use when the next block runs.
    host.prepare (48000.0, 512);
    EXPECT_EQ (PulsanvexFxProcessorProbe::motionEnv (host.proc), motionEnv);
    EXPECT_EQ (PulsanvexFxProcessorProbe::duckEnv (host.proc), duckEnv);

    auto next = host.buffer (32, 0.25f, 0.25f);
    host.process (next);
    const auto coeffs = pv::blockCoefficients (PulsanvexFxProcessorProbe::params (host.proc), 32, 48000.0);
    const float m = 1.0f + 2.0f * motionEnv * coeffs.motionDecay;
    // The next block is silent on the sidechain, so each envelope takes exactly one step first:
    // Motion its decay per slice, Duck its release per sample. The two gains then multiply.
    EXPECT_NEAR (next.getSample (0, 0), 0.25f * m * (1.0f - duckEnv * coeffs.duckRelease), 1.0e-5f);
}

TEST (ModulationState, ActiveMotionOrDuckCutsTheBlockInto32SampleSlices)
{
    const struct
    {
        int modSrc;
        bool duck;
        // The length is the slice size in force, not the number of samples in the last slice: a
        // block of 20 still reports 32, and an uncut block of 300 reports 512.
        int block, slices, length;
    } cases[] = {
        { srcOff, true, 300, 10, 32 }, // nine of 32 and one of 12
        { srcLfo, false, 300, 10, 32 },    { srcSidechain, true, 512, 16, 32 },
        { srcEnvelope, false, 20, 1, 32 }, { srcOff, false, 300, 1, 512 },
    };
    for (const auto& c : cases)
    {
        BareHost host;
        // The host has no sidechain bus, yet a sidechain source still causes the cutting: the
        // choice of source decides, not whether a signal is there.
        host.set ("mod_src", (float) c.modSrc);
        host.set ("duck_on", c.duck ? 1.0f : 0.0f);
        auto b = host.buffer (c.block, 0.1f, 0.1f);
        host.process (b);
        EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceCount (host.proc), c.slices)
            << "source " << c.modSrc << ", duck " << c.duck;
        EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceLength (host.proc), c.length)
            << "source " << c.modSrc << ", duck " << c.duck;
    }
}

TEST (ModulationState, BlockProcessingAllocatesNothingWithMotionAndDuckActive)
{
    const struct
    {
        int modSrc, target, duckSrc;
    } cases[] = {
        { srcLfo, targetLowPass, duckEveryBeat },
        { srcEnvelope, targetVolume, duckSidechain },
        { srcSidechain, targetReverbMix, duckSidechain },
    };
    for (const auto& c : cases)
    {
        TestHost host (2); // the rack as a new instance has it: Delay and Reverb on
        host.set ("mod_src", (float) c.modSrc);
        host.set ("mod_target", (float) c.target);
        host.set ("duck_on", 1.0f);
        host.set ("duck_src", (float) c.duckSrc);
        host.head.playing = true;
        auto b = host.buffer (512, 0.3f, -0.3f, 0.2f);

        // Set up after the host, its parameters and the buffer, since building those may allocate.
        // Only the process calls and the position updates fall inside the trap.
        orlune::test::AllocationTrap trap;
        for (int k = 0; k < 8; ++k)
        {
            host.head.ppq = k * 512.0 / 24000.0;
            host.process (b);
        }
        EXPECT_EQ (trap.allocations(), 0u) << "source " << c.modSrc << ", target " << c.target;
    }
}
