// What a NaN or an infinity coming in does to the rack: nothing that lasts.
// Input, sidechain, parameters and the host's transport are each hit with a
// burst; the output must stay finite within -1..+1 and be, sample for sample,
// what a clean signal (or the default, or no transport) would have given.
#include "support/Signals.h"
#include "support/StageRig.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The loudest rack there is: every module on, Motion following the sidechain,
// Duck keyed by it.
void everythingOn (TestHost& host)
{
    for (const auto& d : host.proc.registry->defs)
        if (d.type == pv::ParamDef::toggle && d.id.startsWith ("fxM_"))
            host.set (d.id, 1.0f);
    host.set ("mod_src", 3.0f);
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", 0.0f);
}

// Runs blocks of a 440 Hz sine (the sidechain gets a 60 Hz one) through a
// host; the first block gets `burst` in its first 64 input samples (and on the
// sidechain when asked). Returns the left and right output.
StereoSignal run (TestHost& host, int blocks, float burst, bool burstOnSidechain)
{
    const int length = blocks * block;
    const auto tone = sine (440.0, rate, length, 0.3f);
    const auto kick = sine (60.0, rate, length, 0.6f);
    StereoSignal out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int b = 0; b < blocks; ++b)
    {
        auto buffer = host.buffer (block, 0.0f, 0.0f);
        for (int i = 0; i < block; ++i)
        {
            const auto at = (size_t) (b * block + i);
            const bool inBurst = b == 0 && i < 64;
            buffer.setSample (0, i, inBurst ? burst : tone[at]);
            buffer.setSample (1, i, inBurst ? burst : -tone[at]);
            for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, inBurst && burstOnSidechain ? burst : kick[at]);
        }
        host.process (buffer);
        for (int i = 0; i < block; ++i)
        {
            out.l[(size_t) (b * block + i)] = buffer.getSample (0, i);
            out.r[(size_t) (b * block + i)] = buffer.getSample (1, i);
        }
    }
    return out;
}

// Index of the first sample that is not finite or lies outside -1..+1, or -1.
int firstBadSample (const StereoSignal& s)
{
    for (int i = 0; i < s.size(); ++i)
        for (float v : { s.l[(size_t) i], s.r[(size_t) i] })
            if (!std::isfinite (v) || std::abs (v) > 1.0f)
                return i;
    return -1;
}

int firstDifference (const StereoSignal& a, const StereoSignal& b)
{
    for (int i = 0; i < a.size(); ++i)
        if (!juce::exactlyEqual (a.l[(size_t) i], b.l[(size_t) i]) ||
            !juce::exactlyEqual (a.r[(size_t) i], b.r[(size_t) i]))
            return i;
    return -1;
}

std::unique_ptr<TestHost> makeHost (bool allOn)
{
    auto host = std::make_unique<TestHost> (allOn ? 2 : 0, rate, block);
    if (allOn)
        everythingOn (*host);
    return host;
}
} // namespace

TEST (NonFiniteAudio, ABurstAtTheInputIsHeardAsSilenceAndTheRackSoundsRightAfterIt)
{
    const struct
    {
        const char* what;
        float burst;
        bool allOn;
    } cases[] = {
        { "NaN into a new instance", notANumber, false },
        { "+Inf into a new instance", infinity, false },
        { "-Inf into a new instance", -infinity, false },
        { "NaN into every module, Motion and Duck, sidechain too", notANumber, true },
        { "+Inf into every module, Motion and Duck, sidechain too", infinity, true },
        { "-Inf into every module, Motion and Duck, sidechain too", -infinity, true },
    };
    for (const auto& c : cases)
    {
        auto hit = makeHost (c.allOn);
        auto clean = makeHost (c.allOn);
        const auto out = run (*hit, 20, c.burst, true);
        const auto reference = run (*clean, 20, 0.0f, true);
        EXPECT_EQ (firstBadSample (out), -1) << c.what;
        EXPECT_EQ (firstDifference (out, reference), -1) << c.what << ": differs from a burst of silence";

        // Sounding again at once: the tone is there in the first 50 ms after the burst.
        const int after = 64, window = 2400;
        const float heard = toneAmplitude (out.l.data() + after, window, 440.0, rate);
        EXPECT_GT (heard, 0.05f) << c.what;
    }
}

TEST (NonFiniteAudio, ANonFiniteParameterValueCountsAsItsDefault)
{
    // Two instances with the same history all along: one gets the bad value
    // in a parameter's cell (what a host's NaN leaves there), the other the
    // default, then both go back to where they were, parameter after parameter.
    auto hit = makeHost (true);
    auto reference = makeHost (true);
    for (float bad : { notANumber, infinity })
        for (const auto& d : pv::Registry::fxOnly().defs)
        {
            auto* hitCell = hit->proc.apvts.getRawParameterValue (d.id);
            auto* referenceCell = reference->proc.apvts.getRawParameterValue (d.id);
            const float was = hitCell->load();
            hitCell->store (bad);
            referenceCell->store (d.defaultValue);
            const auto out = run (*hit, 2, 0.0f, false);
            const auto expected = run (*reference, 2, 0.0f, false);
            ASSERT_EQ (firstBadSample (out), -1) << d.id << " = " << bad;
            ASSERT_EQ (firstDifference (out, expected), -1) << d.id << " = " << bad << " did not act as its default";
            hitCell->store (was);
            referenceCell->store (was);
        }
}

TEST (NonFiniteAudio, ANonFiniteParameterFromTheHostLeavesTheRackSoundingOnceItIsValidAgain)
{
    // Through the host's side of the parameter: a NaN or infinite normalised
    // value, then a proper one, for parameters with memory behind them.
    for (const char* id : { "fxM_dist_tone", "fxM_dly_fb", "fxM_eq_midf", "fxM_phas_fb", "fxM_rev_size", "input",
                            "mod_depth", "duck_amt" })
    {
        auto host = makeHost (true);
        for (float bad : { notANumber, infinity, -infinity })
        {
            auto* p = host->proc.apvts.getParameter (id);
            ASSERT_NE (p, nullptr) << id;
            const float before = p->getValue();
            p->setValueNotifyingHost (bad);
            const auto during = run (*host, 4, 0.0f, false);
            EXPECT_EQ (firstBadSample (during), -1) << id << " = " << bad;
            p->setValueNotifyingHost (before);
            const auto after = run (*host, 10, 0.0f, false);
            EXPECT_EQ (firstBadSample (after), -1) << id << " = " << bad << ", after";
            EXPECT_GT (rms (after.l.data() + after.size() / 2, after.size() / 2), 0.01f)
                << id << " = " << bad << ": silent afterwards";
        }
    }
}

TEST (NonFiniteAudio, ANonFiniteTempoOrPositionCountsAsNoneGiven)
{
    const double badValues[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity() };
    for (double bad : badValues)
        for (bool badTempo : { true, false })
        {
            // Beat-locked Motion on the delay time and the beat-driven Duck
            // read both tempo and position.
            auto configure = [] (TestHost& h)
            {
                everythingOn (h);
                h.set ("mod_src", 1.0f);
                h.set ("duck_src", 1.0f);
                h.head.playing = true;
            };
            auto hit = makeHost (false), reference = makeHost (false);
            configure (*hit);
            configure (*reference);
            if (badTempo)
            {
                hit->head.bpm = bad;
                reference->head.bpm.reset();
            }
            else
            {
                hit->head.ppq = bad;
                reference->head.ppq.reset();
            }
            const auto out = run (*hit, 8, 0.0f, false);
            const auto expected = run (*reference, 8, 0.0f, false);
            const char* what = badTempo ? "tempo" : "position";
            EXPECT_EQ (firstBadSample (out), -1) << what << " " << bad;
            EXPECT_EQ (firstDifference (out, expected), -1) << what << " " << bad;
            EXPECT_GT (rms (out.l.data(), out.size()), 0.01f) << what << " " << bad;
        }
}

namespace
{
// Gain of a settled tone through the EQ at a sample rate, in dB.
float eqGainDb (double sampleRate, double freq, float low, float mid, float midf, float high)
{
    StageRig rig (sampleRate);
    rig.p.eq_on = 1.0f;
    rig.p.eq_low = low;
    rig.p.eq_mid = mid;
    rig.p.eq_midf = midf;
    rig.p.eq_high = high;
    const int length = (int) sampleRate; // one second
    auto out = rig.processed (pv::stageEq, StereoSignal (sine (freq, sampleRate, length, 0.25f)));
    const int half = length / 2;
    return toDb (toneAmplitude (out.l.data() + half, half, freq, sampleRate) / 0.25f);
}
} // namespace

TEST (NonFiniteAudio, TheEqStaysStableAndShapesTheSoundAtEverySampleRate)
{
    for (double sr : { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 384000.0 })
    {
        // Each band alone, +12 dB: the low shelf well below its corner, the
        // peak at its centre, the high shelf near the top; the rest flat.
        EXPECT_NEAR (eqGainDb (sr, 30.0, 12.0f, 0.0f, 1000.0f, 0.0f), 12.0f, 0.5f) << sr << " Hz, low shelf";
        EXPECT_NEAR (eqGainDb (sr, 1000.0, 0.0f, 12.0f, 1000.0f, 0.0f), 12.0f, 0.2f) << sr << " Hz, peak";
        EXPECT_NEAR (eqGainDb (sr, 1000.0, 12.0f, 0.0f, 1000.0f, 0.0f), 0.0f, 0.5f) << sr << " Hz, low shelf at 1 kHz";
        EXPECT_NEAR (eqGainDb (sr, 100.0, 0.0f, 0.0f, 1000.0f, 12.0f), 0.0f, 0.3f)
            << sr << " Hz, high shelf at 100 Hz (no broadband gain)";
        const double top = std::min (16000.0, 0.48 * sr);
        EXPECT_GT (eqGainDb (sr, top, 0.0f, 0.0f, 1000.0f, 12.0f), 8.0f) << sr << " Hz, high shelf at " << top;

        // Every band at its highest, the mid at its highest frequency, full
        // scale noise for two seconds: no runaway.
        StageRig rig (sr);
        rig.p.eq_on = 1.0f;
        rig.p.eq_low = rig.p.eq_mid = rig.p.eq_high = 18.0f;
        rig.p.eq_midf = 8000.0f;
        const int length = (int) (2.0 * sr);
        const auto out = rig.processed (pv::stageEq, StereoSignal (whiteNoise (length, 1.0f, 7)));
        float loudest = 0.0f;
        bool finite = true;
        for (float v : out.l)
        {
            finite = finite && std::isfinite (v);
            loudest = std::max (loudest, std::abs (v));
        }
        EXPECT_TRUE (finite) << sr << " Hz";
        // Three bands of +18 dB stack to at most +54 dB (a gain of 500).
        EXPECT_LT (loudest, 500.0f) << sr << " Hz";
    }
}

TEST (NonFiniteAudio, EveryModuleStaysFiniteAndMostlyInsideFullScaleAtLowAndHighRates)
{
    for (double sr : { 8000.0, 11025.0, 16000.0, 22050.0, 384000.0 })
    {
        TestHost host (2, sr, block);
        everythingOn (host);
        host.set ("fxM_eq_high", 18.0f);
        host.set ("fxM_eq_midf", 8000.0f);
        host.set ("fxM_eq_mid", 18.0f);
        host.set ("fxM_dist_tone", 1.0f);
        host.set ("fxM_dly_tone", 1.0f);
        const auto tone = sine (440.0, sr, block, 0.2f);
        int clipped = 0, total = 0;
        // Half a second: a filter that runs away does so within milliseconds.
        for (int b = 0; b < (int) (0.5 * sr) / block; ++b)
        {
            auto buffer = host.buffer (block, 0.0f, 0.0f, 0.1f);
            for (int i = 0; i < block; ++i)
            {
                buffer.setSample (0, i, tone[(size_t) i]);
                buffer.setSample (1, i, tone[(size_t) i]);
            }
            host.process (buffer);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v)) << sr << " Hz, block " << b;
                    ASSERT_LE (std::abs (v), 1.0f) << sr << " Hz, block " << b;
                    clipped += std::abs (v) >= 0.999f ? 1 : 0;
                    ++total;
                }
        }
        // A runaway filter pins the output at full scale.
        EXPECT_LT (clipped, total / 20) << sr << " Hz";
    }
}
