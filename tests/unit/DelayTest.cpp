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
constexpr int lineLength = 384004; // eight seconds and four samples at 48 kHz

using pv::DelayMode;
using pv::DelayTime;

class DelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chain.prepare (rate, 512);
        p = pv::defaultFxP();
        p.dly_on = 1.0f;
        p.dly_mode = (float) DelayMode::stereo;
        p.dly_time = (float) DelayTime::sixteenth;
        p.dly_fb = 0.0f;
        p.dly_mix = 1.0f;
    }

    void run (std::vector<float>& left, std::vector<float>& right, double bpm = 120.0, int callSize = 512)
    {
        // The checks that a side stays exactly silent hold with gradual
        // underflow only: flushed, the echo filter's memory strands at the
        // smallest normal float (about 1e-38, -760 dB) instead of reaching 0.
        runStage (chain, pv::stageDelay, left, right, p, bpm, callSize, Denormals::kept);
    }

    // Centre of gravity of the output between from and to, for echoes that a
    // gliding time spreads over neighbouring samples.
    static double centroid (const std::vector<float>& y, int from, int to)
    {
        double sum = 0.0, weighted = 0.0;
        for (int i = from; i < to; ++i)
        {
            sum += std::abs (y[(size_t) i]);
            weighted += i * (double) std::abs (y[(size_t) i]);
        }
        return sum > 0.0 ? weighted / sum : -1.0;
    }

    static double area (const std::vector<float>& y, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += y[(size_t) i];
        return sum;
    }

    pv::FxChain chain;
    pv::FxP p {};
};

TEST_F (DelayTest, FirstEchoLandsOnTheBeatDivision)
{
    struct Case
    {
        DelayTime time;
        double bpm;
        int samples;
    };
    for (const auto c : { Case { DelayTime::sixteenth, 120.0, 6000 }, Case { DelayTime::dottedEighth, 120.0, 18000 },
                          Case { DelayTime::bar, 120.0, 96000 }, Case { DelayTime::dottedEighth, 90.0, 24000 } })
    {
        SCOPED_TRACE (testing::Message() << "time " << (int) c.time << " at " << c.bpm << " BPM");
        SetUp();
        p.dly_time = (float) c.time;
        auto left = impulse (c.samples + 1000), right = left;
        run (left, right, c.bpm);
        EXPECT_FLOAT_EQ (left[0], 0.7f) << "dry turned down to 0.7 at full mix";
        EXPECT_FLOAT_EQ (left[(size_t) c.samples], 1.0f);
        EXPECT_FLOAT_EQ (right[(size_t) c.samples], 1.0f);
        EXPECT_FLOAT_EQ (peak (left.data() + 1, c.samples - 1), 0.0f);
        EXPECT_FLOAT_EQ (peak (left.data() + c.samples + 1, 999), 0.0f);
    }
}

TEST_F (DelayTest, SlowTempoShortensLongTimesToTheLine)
{
    EXPECT_EQ (chain.delay.lineLength(), lineLength);
    p.dly_time = (float) DelayTime::bar;
    for (const double bpm : { 20.0, 0.0 })
    {
        SCOPED_TRACE (bpm);
        SetUp();
        p.dly_time = (float) DelayTime::bar;
        auto left = impulse (lineLength), right = left;
        run (left, right, bpm, 4096);
        const int expected = lineLength - 8;
        EXPECT_FLOAT_EQ (left[(size_t) expected], 1.0f);
        EXPECT_FLOAT_EQ (peak (left.data() + 1, expected - 1), 0.0f);
    }
}

// Each line feeds the other through the tone filter, which has unit gain at DC,
// so every echo's area is the input's half mono sum times mix and feedback.
TEST_F (DelayTest, PingPongStartsLeftAndAlternatesSides)
{
    p.dly_mode = (float) DelayMode::pingPong;
    p.dly_fb = 0.5f;
    p.dly_mix = 0.8f;
    const int d = 6000;
    auto left = impulse (5 * d), right = std::vector<float> (5 * d, 0.0f);
    run (left, right);

    EXPECT_NEAR (left[(size_t) d], 0.5f * 0.8f, 1.0e-6f);
    double lastSharpness = 2.0;
    for (int k = 1; k <= 4; ++k)
    {
        SCOPED_TRACE (k);
        const auto& heard = k % 2 == 1 ? left : right;
        const auto& quiet = k % 2 == 1 ? right : left;
        const int from = k * d - 2, to = k * d + 3000;
        const double expected = 0.5 * 0.8 * std::pow (0.5, k - 1);
        EXPECT_NEAR (area (heard, from, to), expected, 1.0e-4 * expected);
        EXPECT_EQ (peak (quiet.data() + from, to - from), 0.0f);
        // Peak over area: every pass through the tone filter smears the click.
        const double sharpness = peak (heard.data() + from, to - from) / expected;
        EXPECT_LT (sharpness, lastSharpness);
        lastSharpness = sharpness;
    }
}

TEST_F (DelayTest, MixZeroPassesTheInputExactlyWhileTheLinesKeepFilling)
{
    for (const auto mode : { DelayMode::stereo, DelayMode::pingPong, DelayMode::tape })
    {
        SCOPED_TRACE ((int) mode);
        SetUp();
        p.dly_mode = (float) mode;
        p.dly_fb = 0.6f;
        p.dly_mix = 0.0f;
        auto left = whiteNoise (8000, 0.8f, 1), right = whiteNoise (8000, 0.8f, 2);
        const auto dryL = left, dryR = right;
        run (left, right);
        EXPECT_EQ (left, dryL);
        EXPECT_EQ (right, dryR);
    }

    // Stereo, no feedback: turning the mix up plays back what went in at mix 0,
    // once the mix has glided up across the first call after the change.
    SetUp();
    p.dly_mix = 0.0f;
    auto left = whiteNoise (6000, 0.8f, 1), right = whiteNoise (6000, 0.8f, 2);
    const auto dryL = left, dryR = right;
    run (left, right);
    p.dly_mix = 1.0f;
    std::vector<float> tailL (6000, 0.0f), tailR (6000, 0.0f);
    run (tailL, tailR);
    const auto fromSecondCall = [] (const std::vector<float>& v)
    { return std::vector<float> (v.begin() + 512, v.end()); };
    EXPECT_EQ (fromSecondCall (tailL), fromSecondCall (dryL));
    EXPECT_EQ (fromSecondCall (tailR), fromSecondCall (dryR));
    EXPECT_NEAR (tailL[255], 0.5f * dryL[255], 1.0e-6f) << "half way up the glide";
}

// Impulses every 1100 samples keep each echo's window clear of the dry clicks.
TEST_F (DelayTest, TempoChangeGlidesTheEchoTime)
{
    const int spacing = 1100, count = 30, change = 13200;
    std::vector<float> left (count * spacing + 8000, 0.0f);
    for (int k = 0; k < count; ++k)
        left[(size_t) (k * spacing)] = 1.0f;
    auto right = left;
    std::vector<float> before (left.begin(), left.begin() + change), after (left.begin() + change, left.end());
    auto beforeR = before, afterR = after;
    run (before, beforeR, 120.0);
    run (after, afterR, 110.0);
    std::vector<float> out (before);
    out.insert (out.end(), after.begin(), after.end());

    const double newTarget = 0.25 * 60.0 / 110.0 * rate; // 6545.45
    std::vector<double> delays;
    for (int k = 0; k < count; ++k)
        delays.push_back (centroid (out, k * spacing + 5990, k * spacing + 6570) - k * spacing);

    EXPECT_NEAR (delays.front(), 6000.0, 1.0e-6) << "echoes heard before the change";
    EXPECT_NEAR (delays.back(), newTarget, 1.0);
    int between = 0;
    for (size_t k = 1; k < delays.size(); ++k)
    {
        EXPECT_GE (delays[k], delays[k - 1] - 1.0e-6) << "echo " << k;
        EXPECT_LT (delays[k] - delays[k - 1], 300.0) << "no jump at echo " << k;
        between += delays[k] > 6005.0 && delays[k] < newTarget - 5.0;
    }
    EXPECT_GE (between, 3) << "several echoes land on the way to the new time";
}

TEST_F (DelayTest, SwitchingOffAndOnJumpsToTheNewTime)
{
    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    run (left, right, 120.0);

    p.dly_on = 0.0f;
    left.assign (512, 0.0f);
    right.assign (512, 0.0f);
    run (left, right, 60.0);

    p.dly_on = 1.0f;
    left = impulse (13000);
    right = left;
    run (left, right, 60.0);
    EXPECT_FLOAT_EQ (left[12000], 1.0f) << "straight to 12000 samples, no glide from 6000";
    EXPECT_FLOAT_EQ (peak (left.data() + 1, 11999), 0.0f);
}

TEST_F (DelayTest, SwitchedOffDelayFreezesItsLinesAndResumesThem)
{
    auto left = impulse (1000), right = left;
    run (left, right);

    // The switch fades the delay out, and it runs on until the fade ends.
    p.dly_on = 0.0f;
    const int fade = chain.switchFadeSamples();
    std::vector<float> fadeL ((size_t) fade, 0.0f), fadeR ((size_t) fade, 0.0f);
    run (fadeL, fadeR);
    auto offL = whiteNoise (10000, 0.5f, 7), offR = whiteNoise (10000, 0.5f, 8);
    const auto dryL = offL, dryR = offR;
    run (offL, offR);
    EXPECT_EQ (offL, dryL);
    EXPECT_EQ (offR, dryR);

    // The click went in 1000 + fade samples before the lines froze, so
    // 5000 - fade more are due.
    p.dly_on = 1.0f;
    left.assign (6000, 0.0f);
    right.assign (6000, 0.0f);
    run (left, right);
    const int due = 5000 - fade;
    EXPECT_FLOAT_EQ (left[(size_t) due], 1.0f);
    EXPECT_FLOAT_EQ (right[(size_t) due], 1.0f);
    EXPECT_FLOAT_EQ (peak (left.data(), due), 0.0f);
}

// Wrapping a read position a hair behind the line's start adds the line length
// in float, which can round up to exactly that length: the read must land on
// the first sample, not one past the end.
TEST_F (DelayTest, ReadJustBehindTheLineStartStaysInsideTheLine)
{
    std::vector<float> left (1, 0.0f), right (1, 0.0f);
    run (left, right, 1.0e6); // the shortest time the delay allows: 16 samples
    chain.delay.place (16, 16.01f, 0.25f, -0.25f);
    left[0] = right[0] = 0.0f;
    run (left, right, 1.0e6);
    EXPECT_EQ (left[0], 0.25f);
    EXPECT_EQ (right[0], -0.25f);
}

TEST_F (DelayTest, TapeSoftensLoudEchoesAndWobblesTheirTime)
{
    p.dly_mode = (float) DelayMode::tape;
    struct Case
    {
        float height;
        double echoArea;
    };
    // A quiet click comes back at its own level; a full-scale one is rounded off.
    for (const auto c : { Case { 0.01f, 0.01 }, Case { 1.0f, 0.712 } })
    {
        SCOPED_TRACE (c.height);
        auto left = impulse (8000, 0, c.height), right = left;
        run (left, right);
        EXPECT_NEAR (area (left, 5900, 6100), c.echoArea, 0.002 * c.echoArea + 1.0e-4);
        const double t = centroid (left, 5900, 6100);
        EXPECT_GT (std::abs (t - 6000.0), 1.0) << "the wobble moves the echo";
        EXPECT_LE (std::abs (t - 6000.0), 18.0) << "by at most 0.3 percent";
    }
}
} // namespace

// The glide closes in on the target exponentially; near it the step falls
// below a float's resolution, where a glide can stall about two samples short.
// It lands exactly, and an echo then comes after exactly the target time.
TEST_F (DelayTest, AGlideLandsExactlyOnItsTarget)
{
    p.dly_time = (float) DelayTime::eighth; // 12000 samples at 120 BPM
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    run (left, right);
    p.dly_time = (float) DelayTime::dottedEighth; // 3/16: 18000
    left.assign (60000, 0.0f);
    right.assign (60000, 0.0f);
    run (left, right);
    EXPECT_EQ (chain.delay.echoTime(), 18000.0f);

    left = impulse (20000);
    right = left;
    run (left, right);
    EXPECT_FLOAT_EQ (left[18000], 1.0f);
    EXPECT_FLOAT_EQ (peak (left.data() + 18001, 1999), 0.0f);
}
