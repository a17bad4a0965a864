/*
 * Runs the Utility stage by itself through a rig and compares what comes out with gains worked out
 * by hand. Gain, pan and the mid/side modes are checked sample by sample on noise, while filters
 * and mono bass are measured as the level of a sine after the stage has settled. Most expectations
 * carry the factor centreGain, because the pan law at centre falls just short of 1. A test that
 * changes settings on one rig carries the filters' state along, so the order of its steps matters
 * there.
 */
#include "support/AllocationTrap.h"
#include "support/Signals.h"
#include "support/StageRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{
// The values util_ms takes, passed as floats. They run from 0 to 3 without a gap, which the
// allocation test relies on to loop over them.
constexpr int stereo = 0, midOnly = 1, sideOnly = 2, swapLR = 3;
constexpr float centreGain = 0.99999f; // 1.4142 * cos (pi / 4)

// Switches the stage on, so that a test sets just the parameters it is about.
struct UtilityRig : StageRig
{
    explicit UtilityRig (double sampleRate = 48000.0) : StageRig (sampleRate) { p.util_on = 1.0f; }
};

// Two different seeds, so a channel swapped or mixed by mistake cannot go unnoticed.
StereoSignal twoNoises (int length = 4096)
{
    return { whiteNoise (length, 0.5f, 1), whiteNoise (length, 0.5f, 2) };
}

// Gain of a sine on both channels, measured once the filters have settled.
float toneGainDb (UtilityRig& rig, double freq, double sampleRate = 48000.0)
{
    // One second is processed and the second half measured, by when what an earlier tone left in
    // the same rig has died away too.
    const int length = (int) sampleRate;
    auto out = rig.processed (pv::stageUtility, StereoSignal (sine (freq, sampleRate, length, 0.5f)));
    return toDb (toneAmplitude (out.l.data() + length / 2, length / 2, freq, sampleRate) / 0.5f);
}
} // namespace

TEST (Utility, NeutralSettingsScaleTheInputByPointNineNineNineNineNine)
{
    UtilityRig rig;
    rig.p.util_hp = 21.0f;    // at the threshold: still out
    rig.p.util_lp = 19900.0f; // likewise
    const auto in = twoNoises();
    const auto out = rig.processed (pv::stageUtility, in);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        ASSERT_NEAR (out.l[i], in.l[i] * centreGain, 1.0e-6f);
        ASSERT_NEAR (out.r[i], in.r[i] * centreGain, 1.0e-6f);
    }
}

TEST (Utility, GainAndPanScaleEachSide)
{
    struct Case
    {
        float gainDb, pan, left, right;
    };
    // The gains fit 1.4142 * cos and sin of (pan + 1) * pi / 4, held to at most 1. Pan 0.5 gives
    // 1.4142 * cos (3 pi / 8) = 0.5412 on the left and 1.3066, held to 1, on the right. The gain
    // then multiplies both: 6.0206 dB is a factor of 2.
    const Case cases[] = {
        { 0.0f, -1.0f, 1.0f, 0.0f },
        { 0.0f, 0.5f, 0.5412f, 1.0f },
        { 0.0f, 1.0f, 0.0f, 1.0f },
        { 0.0f, -3.0f, 1.0f, 0.0f }, // beyond the end: clamped
        { -6.0206f, 0.0f, 0.5f * centreGain, 0.5f * centreGain },
        { 6.0206f, -0.5f, 2.0f, 2.0f * 0.5412f },
    };
    for (const auto& c : cases)
    {
        UtilityRig rig;
        rig.p.util_gain = c.gainDb;
        rig.p.util_pan = c.pan;
        const auto in = twoNoises (512);
        const auto out = rig.processed (pv::stageUtility, in);
        for (size_t i = 0; i < in.l.size(); ++i)
        {
            ASSERT_NEAR (out.l[i], in.l[i] * c.left, 1.0e-4f) << "gain " << c.gainDb << " pan " << c.pan;
            ASSERT_NEAR (out.r[i], in.r[i] * c.right, 1.0e-4f) << "gain " << c.gainDb << " pan " << c.pan;
        }
    }
}

TEST (Utility, MidSideModesRebuildTheImage)
{
    const auto noise = twoNoises();
    const auto& a = noise.l;
    const auto& b = noise.r;
    std::vector<float> negated (b.size());
    for (size_t i = 0; i < b.size(); ++i)
        negated[i] = -a[i];

    // The four factors follow from mid = (l + r) / 2 and side = (l - r) / 2. At width 2 the left
    // is mid + 2 * side = 1.5 l - 0.5 r, and the right is mid - 2 * side = -0.5 l + 1.5 r.
    struct Case
    {
        const char* what;
        int mode;
        float width;
        StereoSignal in;
        float wantLL, wantLR, wantRL, wantRR; // output = want * (input left, input right)
    };
    const Case cases[] = {
        { "side only on mono is silent", sideOnly, 1.0f, StereoSignal (a), 0, 0, 0, 0 },
        { "mid only on opposite channels is silent", midOnly, 1.0f, StereoSignal (a, negated), 0, 0, 0, 0 },
        { "mid only", midOnly, 1.0f, StereoSignal (a, b), 0.5f, 0.5f, 0.5f, 0.5f },
        { "side only", sideOnly, 1.0f, StereoSignal (a, b), 0.5f, -0.5f, -0.5f, 0.5f },
        { "swap exchanges the channels", swapLR, 1.0f, StereoSignal (a, b), 0, 1, 1, 0 },
        { "swap at width 0 is mono", swapLR, 0.0f, StereoSignal (a, b), 0.5f, 0.5f, 0.5f, 0.5f },
        { "width 0 is mono", stereo, 0.0f, StereoSignal (a, b), 0.5f, 0.5f, 0.5f, 0.5f },
        { "width 2 doubles the side", stereo, 2.0f, StereoSignal (a, b), 1.5f, -0.5f, -0.5f, 1.5f },
    };
    for (const auto& c : cases)
    {
        UtilityRig rig;
        rig.p.util_ms = (float) c.mode;
        rig.p.util_width = c.width;
        const auto out = rig.processed (pv::stageUtility, c.in);
        for (size_t i = 0; i < c.in.l.size(); ++i)
        {
            const float l = c.in.l[i], r = c.in.r[i];
            ASSERT_NEAR (out.l[i], (c.wantLL * l + c.wantLR * r) * centreGain, 1.0e-6f) << c.what;
            ASSERT_NEAR (out.r[i], (c.wantRL * l + c.wantRR * r) * centreGain, 1.0e-6f) << c.what;
        }
    }
}

TEST (Utility, MonoBassFoldsTheLowEndToMonoAndKeepsTheHighs)
{
    // Opposite-polarity channels: below the crossover their mono sum is
    // silence, above it the stereo difference stays.
    UtilityRig rig;
    // The crossover lies between the two tones, 50 and 3000 Hz.
    rig.p.util_mono = 200.0f;
    const int length = 48000;
    auto low = sine (50.0, 48000.0, length, 0.5f), high = sine (3000.0, 48000.0, length, 0.5f);
    StereoSignal s;
    for (int i = 0; i < length; ++i)
    {
        s.l.push_back (low[(size_t) i] + high[(size_t) i]);
        s.r.push_back (-low[(size_t) i] - high[(size_t) i]);
    }
    rig.run (pv::stageUtility, s);
    const int half = length / 2;
    // Below -40 dB means less than a hundredth of the 0.5 that went in.
    EXPECT_LT (toDb (toneAmplitude (s.l.data() + half, half, 50.0, 48000.0) / 0.5f), -40.0f);
    EXPECT_NEAR (toDb (toneAmplitude (s.l.data() + half, half, 3000.0, 48000.0) / 0.5f), 0.0f, 0.05f);
    EXPECT_NEAR (toDb (toneAmplitude (s.r.data() + half, half, 3000.0, 48000.0) / 0.5f), 0.0f, 0.05f);
}

TEST (Utility, MonoBassRetunesOnlyForMovesOfMoreThanHalfAHertz)
{
    UtilityRig rig;
    StereoSignal s (std::vector<float> (64, 0.1f));
    struct Step
    {
        float setting, tuned;
    };
    // Each step is judged against the tuning the one before it left, so their order matters: 120.4
    // and 119.6 are 0.4 Hz from 120 and change nothing, 121 is a full hertz away and does. A
    // setting of 5 Hz leaves the old tuning standing however far off it is.
    const Step steps[] = { { 120.0f, 120.0f }, { 120.4f, 120.0f }, { 119.6f, 120.0f },
                           { 121.0f, 121.0f }, { 5.0f, 121.0f },   { 300.0f, 300.0f } };
    for (const auto& step : steps)
    {
        rig.p.util_mono = step.setting;
        rig.run (pv::stageUtility, s);
        EXPECT_EQ (rig.chain->utility.monoLowPassCutoff(), step.tuned) << step.setting;
        EXPECT_EQ (rig.chain->utility.monoHighPassCutoff(), step.tuned) << step.setting;
    }
}

TEST (Utility, FiltersAreOutOfCircuitAtTheEndsOfTheirKnobs)
{
    // A tone below the knob's lowest setting, which a high-pass in circuit would weaken clearly.
    const auto in = sine (12.0, 48000.0, 48000, 0.5f);
    for (const float hp : { 20.0f, 21.0f })
    {
        UtilityRig rig;
        rig.p.util_hp = hp;
        rig.p.util_lp = 20000.0f;
        const auto out = rig.processed (pv::stageUtility, StereoSignal (in));
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR (out.l[i], in[i] * centreGain, 1.0e-6f) << "high-pass at " << hp;
    }
    UtilityRig on;
    // One hertz above the threshold the filter is in: a two-pole high-pass at 22 Hz takes about 12
    // dB off a 12 Hz tone, well past the 6 asked for.
    on.p.util_hp = 22.0f;
    EXPECT_LT (toneGainDb (on, 12.0), -6.0f);
}

TEST (Utility, FiltersAreDownByTheirQAtTheirCutOff)
{
    // With the trapezoidal design the cut-off lands exactly; a two-pole
    // filter with Q = 1 / 1.802 passes 20 log10 (Q), -5.12 dB, there.
    const float atCutoff = toDb (1.0f / 1.802f);
    struct Case
    {
        double sampleRate;
        float hp, lp;
        double measureAt;
    };
    // In each row the other filter rests at its end stop, out of circuit, so one filter alone is
    // measured.
    const Case cases[] = {
        { 48000.0, 100.0f, 20000.0f, 100.0 },  { 48000.0, 1500.0f, 20000.0f, 1500.0 },
        { 48000.0, 20.0f, 1000.0f, 1000.0 },   { 44100.0, 20.0f, 12000.0f, 12000.0 },
        { 32000.0, 20.0f, 19000.0f, 15680.0 }, // limited to 0.49 of the sample rate
    };
    for (const auto& c : cases)
    {
        UtilityRig rig (c.sampleRate);
        rig.p.util_hp = c.hp;
        rig.p.util_lp = c.lp;
        EXPECT_NEAR (toneGainDb (rig, c.measureAt, c.sampleRate), atCutoff, 0.05f)
            << "hp " << c.hp << " lp " << c.lp << " at " << c.sampleRate;
    }
}

TEST (Utility, LowPassAboveTheLimitAtThirtyTwoKilohertzHasItsCornerBelowNyquist)
{
    // 19000 Hz cannot be designed at 32 kHz; limited to 15680 Hz, the
    // filter's -3 dB point falls where the analogue prototype (Q 0.555) puts
    // it, mapped through the same frequency warping.
    const double fs = 32000.0, fc = 0.49 * fs, q = 1.0 / 1.802;
    // y is the squared ratio of the corner to the cut-off, both warped, where the response has
    // half its power: it solves y * y + (1 / (q * q) - 2) * y - 1 = 0. With this q, y is about
    // 0.555, and the corner comes to about 15570 Hz.
    const double y = 0.5 * (-(1.0 / (q * q) - 2.0) + std::sqrt ((1.0 / (q * q) - 2.0) * (1.0 / (q * q) - 2.0) + 4.0));
    const double expected = fs / juce::MathConstants<double>::pi *
                            std::atan (std::sqrt (y) * std::tan (juce::MathConstants<double>::pi * fc / fs));

    UtilityRig rig (fs);
    rig.p.util_lp = 19000.0f;
    double previousF = 0.0, previousDb = 0.0, corner = 0.0;
    bool found = false;
    for (double f = 15000.0; f < 15900.0 && !found; f += 20.0)
    {
        const double db = toneGainDb (rig, f, fs);
        // The first point has no predecessor to interpolate from, so it cannot end the search.
        if (db < -3.0 && previousF > 0.0)
        {
            // A straight line between the two points around -3 dB: -2.9 at 15560 Hz and -3.1 at
            // 15580 Hz would give 15570.
            corner = previousF + (f - previousF) * (previousDb + 3.0) / (previousDb - db);
            found = true;
        }
        previousF = f;
        previousDb = db;
    }
    ASSERT_TRUE (found);
    EXPECT_NEAR (corner, expected, 10.0);
    // Checks the formula itself against a fixed number, so that a slip in it cannot move the
    // expectation unnoticed.
    EXPECT_NEAR (expected, 15570.0, 10.0);
}

TEST (Utility, ProcessingAllocatesNothing)
{
    UtilityRig rig;
    rig.p.util_mono = 150.0f;
    rig.p.util_hp = 80.0f;
    rig.p.util_lp = 9000.0f;
    rig.p.util_width = 1.5f;
    auto s = twoNoises (4096);
    juce::ScopedNoDenormals noDenormals;
    // Set up after the rig and the signal, whose own allocations are not to be counted.
    AllocationTrap trap;
    for (int mode = stereo; mode <= swapLR; ++mode)
    {
        rig.p.util_ms = (float) mode;
        // Moves the mono crossover by 10 Hz in each pass, from 160 to 190, far enough to retune
        // its filters, so retuning is held to the same rule.
        rig.p.util_mono += 10.0f;
        rig.chain->processStage (pv::stageUtility, s.l.data(), s.r.data(), 512, rig.p, 128.0);
    }
    EXPECT_EQ (trap.allocations(), 0u);
}
