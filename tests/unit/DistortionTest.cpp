/*
 * These tests send known signals through the distortion stage of an effect chain and measure what
 * comes back: exact samples for the dry path, settled values for bitcrush and rectify, and tone
 * amplitudes for gain, harmonics and the tone filter. SetUp prepares a chain with the stage on and
 * fully wet, set picks mode, drive and tone, and run processes one signal on both channels in
 * calls of a chosen size. The chain keeps its state from one run to the next within a test, so
 * measurements read the end of a signal or skip its start.
 */
#include "Params/Choices.h"
#include "Params/ParamRecord.h"
#include "support/Signals.h"
#include "support/StageRun.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;

constexpr int tube = (int) pv::DistMode::tube, overdrive = (int) pv::DistMode::overdrive,
              wavefold = (int) pv::DistMode::wavefold, bitcrush = (int) pv::DistMode::bitcrush,
              rectify = (int) pv::DistMode::rectify;

class DistortionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chain.prepare (rate, 512);
        p = pv::defaultFxP();
        p.dist_on = 1.0f;
        p.dist_mix = 1.0f;
    }

    void set (int mode, float drive, float tone)
    {
        p.dist_mode = (float) mode;
        p.dist_drive = drive;
        p.dist_tone = tone;
    }

    // The same signal on both channels; returns the left output.
    std::vector<float> run (std::vector<float> x, int callSize = 512)
    {
        auto right = x;
        runStage (chain, pv::stageDistortion, x, right, p, 120.0, callSize);
        EXPECT_EQ (x, right) << "both channels should be shaped alike";
        return x;
    }

    float harmonicDb (const std::vector<float>& y, double fundamental, int harmonic)
    {
        // Leaves out the first 0.1 s, where the filter is still settling, so y must be longer than
        // 4800 samples. Of 48000 samples 43200 remain, a whole number of periods: 180 at 200 Hz.
        const int skip = 4800;
        const int n = (int) y.size() - skip;
        const float a1 = toneAmplitude (y.data() + skip, n, fundamental, rate);
        const float ah = toneAmplitude (y.data() + skip, n, fundamental * harmonic, rate);
        return toDb (ah / a1);
    }

    pv::FxChain chain;
    pv::FxP p {};
};

TEST_F (DistortionTest, MixZeroLeavesEveryModeExactlyDry)
{
    // Reaches all the modes only while their values run consecutively from tube to rectify.
    for (int mode = tube; mode <= rectify; ++mode)
    {
        SCOPED_TRACE (mode);
        set (mode, 0.8f, 0.3f);
        p.dist_mix = 0.0f;
        auto left = whiteNoise (4096, 0.9f, 3);
        auto right = whiteNoise (4096, 0.9f, 4);
        const auto dryL = left, dryR = right;
        runStage (chain, pv::stageDistortion, left, right, p, 120.0, 100);
        EXPECT_EQ (left, dryL);
        EXPECT_EQ (right, dryR);
    }
}

// A steady input settles the tone filter onto the quantised value, so the
// output shows the step size directly; halves round away from zero.
TEST_F (DistortionTest, BitcrushQuantisesToTheDriveDependentStep)
{
    struct Case
    {
        float drive;
        float input;
        float expected;
    };
    // Both steps are powers of two, so inputs such as 2.5 steps are exact floats and really test
    // the halfway case. At full drive 0.30 is 2.4 steps and gives 2, while 0.33 is 2.64 steps and
    // gives 3.
    const float fine = 1.0f / 65536.0f, coarse = 1.0f / 8.0f;
    const Case cases[] = {
        { 0.0f, 1000.4f * fine, 1000.0f * fine }, { 0.0f, 1000.6f * fine, 1001.0f * fine },
        { 0.0f, -2.5f * fine, -3.0f * fine },     { 1.0f, 0.30f, 2.0f * coarse },
        { 1.0f, 0.33f, 3.0f * coarse },           { 1.0f, 2.5f * coarse, 3.0f * coarse },
        { 1.0f, -2.5f * coarse, -3.0f * coarse }, { 1.0f, -0.05f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << " input " << c.input);
        set (bitcrush, c.drive, 1.0f);
        const auto y = run (std::vector<float> (4800, c.input));
        EXPECT_NEAR (y.back(), c.expected, 1.0e-8f);
    }
}

// A triangle moving two steps per hold period makes every new held value show
// as one clear jump in the output.
TEST_F (DistortionTest, BitcrushAtFullDriveTakesEvery25thSampleAcrossCalls)
{
    set (bitcrush, 1.0f, 1.0f);
    std::vector<float> x (1024);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const int phase = (int) (i % 400);
        // Rises and falls by 0.01 a sample, so 25 samples move it 0.25, two steps of 1/8.
        x[i] = -1.0f + 0.01f * (float) (phase < 200 ? phase : 400 - phase);
    }

    // Calls of 7 samples don't divide the hold of 25, so takes fall at varying places within a
    // call.
    const auto y = run (x, 7);

    std::vector<int> jumps;
    for (size_t i = 1; i < y.size(); ++i)
        if (std::abs (y[i] - y[i - 1]) > 0.1f)
            jumps.push_back ((int) i);

    // Takes come at 24, 49 and so on up to 999; the next would be at 1024, just past the end.
    ASSERT_EQ (jumps.size(), 40u);
    for (size_t k = 0; k < jumps.size(); ++k)
    {
        const int take = 24 + 25 * (int) k;
        ASSERT_EQ (jumps[k], take);
        // Twenty samples after a take the tone filter has settled, and the next take is still five
        // away.
        EXPECT_NEAR (y[(size_t) take + 20], std::round (x[(size_t) take] * 8.0f) / 8.0f, 1.0e-5f) << "take " << take;
    }

    // Needs a new chain: after 1024 samples the first one is 24 into a hold and would take its
    // next value at once.
    pv::FxChain oneCall;
    oneCall.prepare (rate, 1024);
    auto l = x, r = x;
    oneCall.processStage (pv::stageDistortion, l.data(), r.data(), (int) l.size(), p, 120.0);
    EXPECT_EQ (l, y) << "call boundaries must not disturb the hold pattern";
}

TEST_F (DistortionTest, RectifyTurnsSilenceIntoANegativeOffsetScaledByMix)
{
    for (const float mix : { 1.0f, 0.5f, 0.2f })
    {
        SCOPED_TRACE (mix);
        // A new chain for each mix keeps the previous pass's settled offset out of this one.
        pv::FxChain fresh;
        fresh.prepare (rate, 512);
        set (rectify, 0.4f, 0.0f);
        p.dist_mix = mix;
        std::vector<float> l (9600, 0.0f), r (9600, 0.0f);
        runStage (fresh, pv::stageDistortion, l, r, p);
        // The dry signal is zero, so only the wet share remains: a mix of 0.5 gives -0.2.
        EXPECT_NEAR (l.back(), -0.4f * mix, 1.0e-5f);
        EXPECT_NEAR (r.back(), -0.4f * mix, 1.0e-5f);
    }
}

TEST_F (DistortionTest, TubeAtDriveZeroIsNearlyTransparentForSmallSignals)
{
    set (tube, 0.0f, 1.0f);
    const auto y = run (sine (1000.0, rate, 48000, 0.01f));
    const float gain = toneAmplitude (y.data() + 4800, 48000 - 4800, 1000.0, rate) / 0.01f;
    EXPECT_NEAR (gain, 0.8f, 0.008f) << "only the fixed output trim of 0.8";
    EXPECT_LT (harmonicDb (y, 1000.0, 2), -80.0f);
    EXPECT_LT (harmonicDb (y, 1000.0, 3), -80.0f);
}

// Tube's bias makes the curve lopsided (even harmonics); overdrive and wavefold
// are odd-symmetric and only add odd ones.
TEST_F (DistortionTest, OnlyTubeAddsEvenHarmonics)
{
    struct Case
    {
        int mode;
        bool even;
    };
    for (const auto c : { Case { tube, true }, Case { overdrive, false }, Case { wavefold, false } })
    {
        SCOPED_TRACE (c.mode);
        set (c.mode, 0.5f, 1.0f);
        const auto y = run (sine (200.0, rate, 48000, 0.3f));
        EXPECT_GT (harmonicDb (y, 200.0, 3), -30.0f) << "driven hard enough to distort";
        if (c.even)
            EXPECT_GT (harmonicDb (y, 200.0, 2), -40.0f);
        else
            EXPECT_LT (harmonicDb (y, 200.0, 2), -90.0f);
    }
}

TEST_F (DistortionTest, ToneZeroIsA400HzLowPass)
{
    set (tube, 0.0f, 0.0f);
    for (const auto& [freq, expectedDb] : { std::pair { 100.0, -0.26f }, std::pair { 400.0, -3.01f } })
    {
        SCOPED_TRACE (freq);
        const auto y = run (sine (freq, rate, 48000, 0.01f));
        // Dividing by the 0.8 trim and the input height leaves the filter's gain alone. A one-pole
        // low-pass at 400 Hz loses 10 log10 (1 + 1/16) = 0.26 dB at 100 Hz.
        const float gain = toneAmplitude (y.data() + 4800, 48000 - 4800, freq, rate) / (0.8f * 0.01f);
        EXPECT_NEAR (toDb (gain), expectedDb, 0.15f);
    }
}
} // namespace
