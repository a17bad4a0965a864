/*
 * Runs the chorus and phaser stages one at a time on sines and impulses, and compares the output
 * with the dry input, an expected delay or a magnitude response. Each measurement prepares a fresh
 * chain at 48 kHz, takes its parameters from settingsFor and lets runStage overwrite the left and
 * right buffers in place. The tests that measure an impulse first push rampSettled samples of
 * silence through the same chain, since the mix and depth would otherwise still be moving while
 * the response is recorded.
 */
#include "Params/ParamRecord.h"
#include "support/Signals.h"
#include "support/StageRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int rampSettled = 4800; // the framework's 50 ms mix and depth ramps, twice over

struct Case
{
    int stage;
    const char* name;
};
const Case modulations[] = { { pv::stageChorus, "chorus" }, { pv::stagePhaser, "phaser" } };

// Starts from the defaults and switches on one stage. Any stage other than the chorus is treated
// as the phaser, so a third entry in modulations needs its own branch here.
pv::FxP settingsFor (int stage, float mix)
{
    auto p = pv::defaultFxP();
    if (stage == pv::stageChorus)
    {
        p.chor_on = 1.0f;
        p.chor_mix = mix;
    }
    else
    {
        p.phas_on = 1.0f;
        p.phas_mix = mix;
    }
    return p;
}

// Magnitude response in dB from 100 Hz to 10 kHz of an impulse response.
std::vector<float> responseDb (const std::vector<float>& ir)
{
    // 16384 points at 48 kHz put the bins about 2.93 Hz apart, so the loop below reads bins 34 to
    // 3413.
    constexpr int order = 14;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    // The transform works in place and needs twice its size; the zeros also pad a response shorter
    // than the FFT.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    std::copy_n (ir.begin(), std::min ((size_t) size, ir.size()), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<float> db;
    for (int k = (int) (100.0 * size / rate); k <= (int) (10000.0 * size / rate); ++k)
        db.push_back (toDb (data[(size_t) k]));
    return db;
}

TEST (ChorusPhaser, MixZeroGivesTheDrySignalOnceTheMixRampSettles)
{
    for (const auto& c : modulations)
    {
        SCOPED_TRACE (c.name);
        pv::FxChain chain;
        chain.prepare (rate, 512);
        const auto p = settingsFor (c.stage, 0.0f);
        auto left = sine (440.0, rate, 24000, 0.5f);
        auto right = sine (660.0, rate, 24000, 0.5f);
        // Copied before the run, because runStage replaces the contents of left and right.
        const auto dryL = left, dryR = right;
        runStage (chain, c.stage, left, right, p);
        for (size_t i = rampSettled; i < left.size(); ++i)
        {
            ASSERT_NEAR (left[i], dryL[i], 1.0e-6f) << "sample " << i;
            ASSERT_NEAR (right[i], dryR[i], 1.0e-6f) << "sample " << i;
        }
        if (c.stage == pv::stagePhaser)
            EXPECT_GT (std::abs (left[10] - dryL[10]), 1.0e-3f) << "the ramp starts from the fully wet preparation";
        else
            EXPECT_NEAR (left[10], dryL[10], 1.0e-6f) << "a fresh chorus starts dry: its delay line is empty";
    }
}

// With the modulation depth at 0 both effects are fixed filters. Only an equal
// blend of dry and wet cancels completely where the wet path is inverted, so
// deep notches show the mix knob's full travel ends at half wet.
TEST (ChorusPhaser, FullMixIsAnEqualBlendOfDryAndWet)
{
    for (const auto& c : modulations)
    {
        SCOPED_TRACE (c.name);
        pv::FxChain chain;
        chain.prepare (rate, 512);
        auto p = settingsFor (c.stage, 1.0f);
        p.chor_depth = p.phas_depth = 0.0f;
        p.phas_fb = 0.0f;

        std::vector<float> left (rampSettled, 0.0f), right (rampSettled, 0.0f);
        runStage (chain, c.stage, left, right, p);
        // As long as the FFT in responseDb, so every recorded sample is analysed.
        left = impulse (1 << 14);
        right = left;
        runStage (chain, c.stage, left, right, p);

        const auto db = responseDb (left);
        // The output is 0.5 * (dry + wet): an inverted wet path cancels to nothing, and one in
        // phase adds up to 1, which is 0 dB.
        EXPECT_LT (*std::min_element (db.begin(), db.end()), -30.0f);
        EXPECT_NEAR (*std::max_element (db.begin(), db.end()), 0.0f, 0.1f);
        EXPECT_EQ (left, right);
    }
}

TEST (ChorusPhaser, ChorusWetPathIsTheInputDelayedBySevenMilliseconds)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    auto p = settingsFor (pv::stageChorus, 1.0f);
    p.chor_depth = 0.0f;
    std::vector<float> left (rampSettled, 0.0f), right (rampSettled, 0.0f);
    runStage (chain, pv::stageChorus, left, right, p);

    left = impulse (1024);
    right = left;
    runStage (chain, pv::stageChorus, left, right, p);
    // The search skips sample 0, where the dry half sits at the same height; the echo is expected
    // near 0.007 * 48000 = 336.
    const auto echo = std::max_element (left.begin() + 1, left.end()) - left.begin();
    EXPECT_NEAR ((double) echo, 0.007 * rate, 1.0);
    EXPECT_NEAR (left[0], 0.5f, 1.0e-6f) << "half of the dry impulse";
    // A delay that falls between samples spreads the echo over its neighbours, so their sum is
    // checked rather than one peak.
    EXPECT_NEAR (left[(size_t) echo - 1] + left[(size_t) echo] + left[(size_t) echo + 1], 0.5f, 1.0e-5f);
}

TEST (ChorusPhaser, PhaserFeedbackKnobReachesTheFramework)
{
    auto irWith = [] (float feedback)
    {
        pv::FxChain chain;
        chain.prepare (rate, 512);
        auto p = settingsFor (pv::stagePhaser, 1.0f);
        p.phas_depth = 0.0f;
        p.phas_fb = feedback;
        std::vector<float> left (rampSettled, 0.0f), right (rampSettled, 0.0f);
        runStage (chain, pv::stagePhaser, left, right, p);
        left = impulse (1 << 14);
        right = left;
        runStage (chain, pv::stagePhaser, left, right, p);
        return responseDb (left);
    };
    const auto without = irWith (0.0f), with = irWith (0.9f);
    float largestChange = 0.0f;
    for (size_t k = 0; k < without.size(); ++k)
        largestChange = std::max (largestChange, std::abs (with[k] - without[k]));
    EXPECT_GT (largestChange, 6.0f);
}
} // namespace
