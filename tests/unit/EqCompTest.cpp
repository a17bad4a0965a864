#include "Params/Choices.h"
#include "support/AllocationTrap.h"
#include "support/Signals.h"
#include "support/StageRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;

// The gain of a tone through one stage once it has settled: one second of
// sine, measured over its second half.
float settledGainDb (StageRig& rig, int stage, double freq, float amplitude = 0.25f)
{
    const int length = 48000;
    auto out = rig.processed (stage, StereoSignal (sine (freq, rate, length, amplitude)));
    const int half = length / 2;
    return toDb (toneAmplitude (out.l.data() + half, half, freq, rate) / amplitude);
}

// Textbook audio-EQ-cookbook biquads in double precision, as the reference
// the EQ's bands are measured against.
struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    double gainDb (double f) const
    {
        const auto z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
        const auto z2 = z1 * z1;
        return 20.0 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
    }

    static Biquad shelf (bool high, double f0, double q, double db)
    {
        const double a = std::pow (10.0, db / 40.0), w = 2.0 * juce::MathConstants<double>::pi * f0 / rate;
        const double c = std::cos (w), beta = 2.0 * std::sqrt (a) * std::sin (w) / (2.0 * q);
        const double s = high ? -1.0 : 1.0; // the high shelf mirrors the signs of the cos terms
        return { a * ((a + 1) - s * (a - 1) * c + beta), s * 2 * a * ((a - 1) - s * (a + 1) * c),
                 a * ((a + 1) - s * (a - 1) * c - beta), (a + 1) + s * (a - 1) * c + beta,
                 -s * 2 * ((a - 1) + s * (a + 1) * c),   (a + 1) + s * (a - 1) * c - beta };
    }

    static Biquad peak (double f0, double q, double db)
    {
        const double a = std::pow (10.0, db / 40.0), w = 2.0 * juce::MathConstants<double>::pi * f0 / rate;
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        return { 1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a };
    }
};

struct EqRig : StageRig
{
    EqRig() { p.eq_on = 1.0f; }
};

struct CompRig : StageRig
{
    CompRig (int mode, float thresh, float ratio, float makeup)
    {
        p.comp_on = 1.0f;
        p.comp_mode = (float) mode;
        p.comp_thresh = thresh;
        p.comp_ratio = ratio;
        p.comp_gain = makeup;
        p.comp_amt = 1.0f;
    }
};

constexpr int singleBand = (int) pv::CompMode::singleBand, multiband = (int) pv::CompMode::multiband;
} // namespace

TEST (Eq, AllGainsAtZeroLeaveTheSignalUnchanged)
{
    EqRig rig;
    const StereoSignal in (whiteNoise (8192, 0.5f, 1), whiteNoise (8192, 0.5f, 2));
    const auto out = rig.processed (pv::stageEq, in);
    for (int i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR (out.l[(size_t) i], in.l[(size_t) i], 1.0e-6f) << i;
        ASSERT_NEAR (out.r[(size_t) i], in.r[(size_t) i], 1.0e-6f) << i;
    }
}

TEST (Eq, GainAtTheBandFrequenciesMatchesTheCookbookDesign)
{
    struct Setting
    {
        float low, mid, midf, high;
    };
    const Setting settings[] = {
        { 12.0f, 0.0f, 1000.0f, 0.0f },    { 0.0f, -9.0f, 2500.0f, 0.0f },  { 0.0f, 0.0f, 1000.0f, 6.0f },
        { -18.0f, 18.0f, 200.0f, -18.0f }, { 6.0f, -6.0f, 8000.0f, 12.0f }, { 3.0f, 18.0f, 450.0f, -6.0f },
    };
    for (const auto& s : settings)
    {
        const Biquad bands[] = { Biquad::shelf (false, 120.0, 0.7, s.low), Biquad::peak (s.midf, 0.8, s.mid),
                                 Biquad::shelf (true, 8000.0, 0.7, s.high) };
        EqRig rig;
        rig.p.eq_low = s.low;
        rig.p.eq_mid = s.mid;
        rig.p.eq_midf = s.midf;
        rig.p.eq_high = s.high;
        for (const double f : { 120.0, (double) s.midf, 8000.0 })
        {
            const double expected = bands[0].gainDb (f) + bands[1].gainDb (f) + bands[2].gainDb (f);
            EXPECT_NEAR (settledGainDb (rig, pv::stageEq, f), expected, 0.05)
                << "low " << s.low << " mid " << s.mid << " at " << s.midf << " high " << s.high << ", " << f << " Hz";
        }
    }
}

TEST (Eq, ChangingOnlyTheMidFrequencyRedesignsOnlyTheMidBand)
{
    EqRig rig;
    rig.p.eq_low = 6.0f;
    rig.p.eq_mid = 6.0f;
    rig.p.eq_high = 6.0f;
    StereoSignal s (sine (500.0, rate, 512));
    rig.run (pv::stageEq, s);

    // Mark the shelves: a redesign would overwrite the marks.
    auto& eq = rig.chain->eq;
    using Band = pv::Eq::Band;
    const std::array<float, 6> mark { 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    for (auto* f : { &eq.filter (Band::low, 0), &eq.filter (Band::low, 1), &eq.filter (Band::high, 0),
                     &eq.filter (Band::high, 1) })
        *f->coefficients = mark;
    const std::vector<float> midBefore (eq.filter (Band::mid, 0).coefficients->coefficients.begin(),
                                        eq.filter (Band::mid, 0).coefficients->coefficients.end());

    rig.p.eq_midf = 2000.0f;
    rig.run (pv::stageEq, s);

    for (auto* f : { &eq.filter (Band::low, 0), &eq.filter (Band::low, 1), &eq.filter (Band::high, 0),
                     &eq.filter (Band::high, 1) })
        EXPECT_EQ (f->coefficients->coefficients[0], 0.5f) << "a shelf was redesigned";
    const std::vector<float> midAfter (eq.filter (Band::mid, 0).coefficients->coefficients.begin(),
                                       eq.filter (Band::mid, 0).coefficients->coefficients.end());
    EXPECT_NE (midAfter, midBefore);
    EXPECT_EQ (eq.filter (Band::mid, 1).coefficients->coefficients,
               eq.filter (Band::mid, 0).coefficients->coefficients);
}

TEST (Eq, RedesigningABandKeepsItsMemoriesSoTheSignalDoesNotJump)
{
    // Two runs that differ only by a hair's change of every band halfway: a
    // filter cleared on redesign would differ by a large transient.
    EqRig steady, moved;
    for (auto* rig : { &steady, &moved })
    {
        rig->p.eq_low = 9.0f;
        rig->p.eq_mid = -9.0f;
        rig->p.eq_high = 9.0f;
    }
    const auto in = sine (300.0, rate, 4096, 0.5f);
    auto a = steady.processed (pv::stageEq, StereoSignal (in));
    StereoSignal b (in);
    moved.chain->processStage (pv::stageEq, b.l.data(), b.r.data(), 2048, moved.p, 128.0);
    moved.p.eq_low += 0.001f;
    moved.p.eq_mid += 0.001f;
    moved.p.eq_high += 0.001f;
    moved.chain->processStage (pv::stageEq, b.l.data() + 2048, b.r.data() + 2048, 2048, moved.p, 128.0);

    float worst = 0.0f;
    for (size_t i = 2048; i < in.size(); ++i)
        worst = std::max (worst, std::abs (a.l[i] - b.l[i]));
    EXPECT_LT (worst, 1.0e-3f);
}

TEST (Eq, ProcessingAllocatesNothingEvenWhenDesigning)
{
    EqRig rig;
    StereoSignal s (whiteNoise (512, 0.5f));
    juce::ScopedNoDenormals noDenormals;
    AllocationTrap trap;
    for (int call = 0; call < 8; ++call)
    {
        rig.p.eq_low = (float) call;
        rig.p.eq_midf = 500.0f + 100.0f * (float) call;
        rig.p.eq_high = -(float) call;
        rig.chain->processStage (pv::stageEq, s.l.data(), s.r.data(), 512, rig.p, 128.0);
    }
    EXPECT_EQ (trap.allocations(), 0u);
}

TEST (Compressor, SingleBandSettlesOnItsStaticCurve)
{
    struct Case
    {
        float input, thresh, ratio, makeup, expectedDb;
    };
    const Case cases[] = {
        { 1.0f, -18.0f, 4.0f, 0.0f, -13.5f },                    // 0 dB in, 18 dB over: 13.5 dB down
        { 1.0f, -18.0f, 4.0f, 6.0f, -7.5f },                     // makeup on top
        { 0.5f, -12.0f, 2.0f, 0.0f, 0.5f * (-12.0f + 6.0206f) }, // -6 dB in, 6 dB over at 2:1
        { 0.1f, -18.0f, 4.0f, 0.0f, 0.0f },                      // -20 dB in: below the threshold
        { 1.0f, -48.0f, 20.0f, 0.0f, -0.95f * 48.0f },
    };
    for (const auto& c : cases)
    {
        CompRig rig (singleBand, c.thresh, c.ratio, c.makeup);
        auto out = rig.processed (pv::stageCompressor, StereoSignal (std::vector<float> (48000, c.input)));
        EXPECT_NEAR (toDb (out.l.back() / c.input), c.expectedDb, 0.01)
            << c.input << " T " << c.thresh << " R " << c.ratio;
        EXPECT_EQ (out.r.back(), out.l.back());
    }
}

TEST (Compressor, SingleBandIsStereoLinked)
{
    // A loud left channel turns the quiet right one down by the same amount.
    CompRig rig (singleBand, -18.0f, 4.0f, 0.0f);
    StereoSignal s (std::vector<float> (48000, 1.0f), std::vector<float> (48000, 0.01f));
    rig.run (pv::stageCompressor, s);
    EXPECT_NEAR (toDb (s.r.back() / 0.01f), -13.5f, 0.01);
}

TEST (Compressor, RatioOneOnlyAppliesMakeupAndTheBlend)
{
    CompRig rig (singleBand, -40.0f, 1.0f, 6.0f);
    rig.p.comp_amt = 0.5f;
    const StereoSignal in (whiteNoise (8192, 0.9f, 1), whiteNoise (8192, 0.9f, 2));
    const auto out = rig.processed (pv::stageCompressor, in);
    const float m = juce::Decibels::decibelsToGain (6.0f);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        ASSERT_NEAR (out.l[i], in.l[i] + (m * in.l[i] - in.l[i]) * 0.5f, 1.0e-6f);
        ASSERT_NEAR (out.r[i], in.r[i] + (m * in.r[i] - in.r[i]) * 0.5f, 1.0e-6f);
    }
}

TEST (Compressor, AmountZeroPassesTheInputExactlyWhileTheEnvelopesMove)
{
    for (const int mode : { singleBand, multiband })
    {
        CompRig rig (mode, -30.0f, 8.0f, 12.0f);
        rig.p.comp_amt = 0.0f;
        const StereoSignal in (whiteNoise (8192, 0.9f, 1), whiteNoise (8192, 0.9f, 2));
        const auto out = rig.processed (pv::stageCompressor, in);
        EXPECT_EQ (out.l, in.l) << "mode " << mode;
        EXPECT_EQ (out.r, in.r) << "mode " << mode;
        EXPECT_GT (rig.chain->compressor.envelope (0), 0.0f) << "mode " << mode;
    }
}

TEST (Compressor, MultibandPushesLoudBandsDownAndLiftsQuietOnesByAtMostTwelveDecibels)
{
    // A constant level lives in the low band alone, so its envelope sits
    // exactly at the input level.
    struct Case
    {
        float levelDb, expectedDb;
    };
    const Case cases[] = {
        { -10.0f, -6.0f }, // 8 dB over at 4:1
        { -40.0f, 8.25f }, // 22 dB under: lifted by half the slope
        { -60.0f, 12.0f }, // 42 dB under: the 15.75 dB is capped
        { -75.0f, 0.0f },  // below -70 dB: left alone
    };
    for (const auto& c : cases)
    {
        CompRig rig (multiband, -18.0f, 4.0f, 0.0f);
        const float level = juce::Decibels::decibelsToGain (c.levelDb);
        auto out = rig.processed (pv::stageCompressor, StereoSignal (std::vector<float> (96000, level)));
        EXPECT_NEAR (toDb (out.l.back() / level), c.expectedDb, 0.02) << c.levelDb << " dB";
    }
}

TEST (Compressor, MultibandBandsSumFlatAwayFromTheLowCrossover)
{
    // At ratio 1 every band gain is unity, leaving only the split and the sum.
    struct Case
    {
        double freq, toleranceDb;
    };
    // Near 120 Hz the low band, which skips the 2500 Hz split, meets the
    // others slightly out of phase: a dip of about 0.02 dB.
    const Case cases[] = { { 30.0, 0.005 },   { 60.0, 0.03 },    { 120.0, 0.03 },   { 240.0, 0.03 },   { 500.0, 0.01 },
                           { 1000.0, 0.005 }, { 2500.0, 0.005 }, { 6000.0, 0.005 }, { 15000.0, 0.005 } };
    for (const auto& c : cases)
    {
        CompRig rig (multiband, -18.0f, 1.0f, 0.0f);
        EXPECT_NEAR (settledGainDb (rig, pv::stageCompressor, c.freq), 0.0f, c.toleranceDb) << c.freq << " Hz";
    }
}

TEST (Compressor, SwitchingModesCarriesTheEnvelopeOver)
{
    // A full-scale low band leaves the shared envelope at 0 dB; a quiet signal
    // right after the switch to single band is still held down by it, where a
    // fresh compressor would leave the signal alone.
    CompRig switched (multiband, -18.0f, 4.0f, 0.0f), fresh (singleBand, -18.0f, 4.0f, 0.0f);
    switched.processed (pv::stageCompressor, StereoSignal (std::vector<float> (48000, 1.0f)));
    switched.p.comp_mode = (float) singleBand;

    const StereoSignal quiet (std::vector<float> (240, 0.01f)); // 5 ms at -40 dB
    const auto a = switched.processed (pv::stageCompressor, quiet);
    const auto b = fresh.processed (pv::stageCompressor, quiet);
    EXPECT_NEAR (toDb (b.l.back() / 0.01f), 0.0f, 0.01);
    EXPECT_LT (toDb (a.l.back() / 0.01f), -12.0f);
}

TEST (Compressor, ProcessingAllocatesNothingInEitherMode)
{
    CompRig rig (singleBand, -24.0f, 4.0f, 3.0f);
    StereoSignal s (whiteNoise (4096, 0.8f));
    juce::ScopedNoDenormals noDenormals;
    AllocationTrap trap;
    for (const int mode : { singleBand, multiband, singleBand })
    {
        rig.p.comp_mode = (float) mode;
        for (int pos = 0; pos < s.size(); pos += 512)
            rig.chain->processStage (pv::stageCompressor, s.l.data() + pos, s.r.data() + pos, 512, rig.p, 128.0);
    }
    EXPECT_EQ (trap.allocations(), 0u);
}
