/*
 * Feeds sines to the shifter stage of a freshly prepared effects chain and measures which tones
 * come out, and how strong they are. The start of each output is cut off before measuring, so the
 * filters' start-up does not count. The tests check the direction of each mode, the level of the
 * unwanted sideband, independence from the call size, and the dry/wet mix.
 */
#include "Params/ParamRecord.h"
#include "support/Signals.h"
#include "support/StageRun.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int settle = 8192; // the allpass network's slowest pole needs about 800 samples
// About 0.68 s at 48 kHz: tones 20 Hz apart drift more than 13 cycles against each other in that
// time, enough to measure them separately.
constexpr int measured = 32768;

// These values go into shift_mode as floats, so their order must stay in step with the mode
// numbers the stage understands.
enum Mode
{
    shiftUp = 0,
    shiftDown,
    bodeStereo
};

struct Shifted
{
    std::vector<float> left, right;
};

// Shifts a sine by 20 Hz (amount 0.1) at full mix, in 512-sample calls.
Shifted shiftSine (double freq, int mode, int callSize = 512)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    auto p = pv::defaultFxP();
    p.shift_on = 1.0f;
    p.shift_mode = (float) mode;
    p.shift_amt = 0.1f;
    p.shift_mix = 1.0f;
    Shifted s { sine (freq, rate, settle + measured, 0.5f), {} };
    s.right = s.left;
    runStage (chain, pv::stageShifter, s.left, s.right, p, 120.0, callSize);
    s.left.erase (s.left.begin(), s.left.begin() + settle);
    s.right.erase (s.right.begin(), s.right.begin() + settle);
    return s;
}

float levelAt (const std::vector<float>& y, double freq)
{
    return toneAmplitude (y.data(), (int) y.size(), freq, rate);
}

// The mode names say what the producer hears: "Shift Up" raises every
// partial, "Shift Down" lowers it, Bode Stereo raises the left and lowers the
// right.
TEST (FrequencyShifter, MovesA200HzSineBy20HzInTheDirectionOfEachMode)
{
    struct Case
    {
        int mode;
        double expectedLeft, expectedRight;
    };
    for (const auto c :
         { Case { shiftUp, 220.0, 220.0 }, Case { shiftDown, 180.0, 180.0 }, Case { bodeStereo, 220.0, 180.0 } })
    {
        SCOPED_TRACE (c.mode);
        const auto out = shiftSine (200.0, c.mode);
        for (const auto& [y, expected] :
             { std::pair { &out.left, c.expectedLeft }, std::pair { &out.right, c.expectedRight } })
        {
            // The unwanted sideband mirrors the wanted one about the 200 Hz input: 400 - 220 =
            // 180, and 400 - 180 = 220.
            const double image = 400.0 - expected;
            EXPECT_NEAR (dominantFrequency (y->data(), (int) y->size(), rate), expected, 0.2);
            EXPECT_NEAR (levelAt (*y, expected), 0.5f, 0.005f) << "the allpass split keeps the level";
            EXPECT_LT (toDb (levelAt (*y, image) / levelAt (*y, expected)), -50.0f);
            EXPECT_LT (levelAt (*y, 200.0), 1.0e-4f) << "no dry signal at full mix";
        }
    }
}

TEST (FrequencyShifter, KeepsTheImageAtLeast44dBDownFrom30HzTo20kHz)
{
    for (const double freq :
         { 30.0, 60.0, 120.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 12000.0, 16000.0, 20000.0 })
    {
        for (const int mode : { shiftUp, shiftDown })
        {
            SCOPED_TRACE (testing::Message() << freq << " Hz, mode " << mode);
            const double wanted = mode == shiftUp ? freq + 20.0 : freq - 20.0;
            const double image = mode == shiftUp ? freq - 20.0 : freq + 20.0;
            const auto out = shiftSine (freq, mode);
            EXPECT_LT (toDb (levelAt (out.left, image) / levelAt (out.left, wanted)), -44.0f);
        }
    }
}

TEST (FrequencyShifter, OscillatorRunsOnAcrossCallBoundaries)
{
    const auto whole = shiftSine (440.0, bodeStereo, 512);
    // The results must match bit for bit, so oscillator phase and filter state have to carry over
    // between calls; a restart at each call would show up here.
    const auto ragged = shiftSine (440.0, bodeStereo, 37);
    EXPECT_EQ (whole.left, ragged.left);
    EXPECT_EQ (whole.right, ragged.right);
}

TEST (FrequencyShifter, HalfMixBlendsDryAndShiftedEqually)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    auto p = pv::defaultFxP();
    p.shift_on = 1.0f;
    p.shift_mode = (float) shiftDown;
    p.shift_amt = 0.1f;
    p.shift_mix = 0.5f;
    auto left = sine (1000.0, rate, settle + measured, 0.5f);
    auto right = left;
    runStage (chain, pv::stageShifter, left, right, p);
    left.erase (left.begin(), left.begin() + settle);
    // Half of the 0.5 input stays at 1000 Hz and half moves to 980 Hz, giving 0.25 each.
    EXPECT_NEAR (levelAt (left, 1000.0), 0.25f, 0.003f);
    EXPECT_NEAR (levelAt (left, 980.0), 0.25f, 0.003f);
}
} // namespace
