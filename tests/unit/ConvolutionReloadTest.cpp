// A response reloaded while noise plays: the old tail rings out beside the
// new response's build-up, so the wet level holds and nothing clicks, and the
// audio thread stays real-time safe throughout.
#include "FxChain/convolution/ConvolutionReverb.h"
#include "support/AllocationTrap.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// Stereo noise under an envelope that falls 60 dB over the response's length,
// as a measured room would.
juce::AudioBuffer<float> decayingNoise (double seconds, int seed)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> ir (2, length);
    juce::Random random (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i,
                          (2.0f * random.nextFloat() - 1.0f) * std::pow (10.0f, -3.0f * (float) i / (float) length));
    return ir;
}

float largestStep (const std::vector<float>& x, int from, int to)
{
    float worst = 0.0f;
    for (int i = std::max (1, from); i < to; ++i)
        worst = std::max (worst, std::abs (x[(size_t) i] - x[(size_t) i - 1]));
    return worst;
}
} // namespace

TEST (ConvolutionReload, TheOldTailRingsOutSoTheWetLevelHoldsWithoutAClick)
{
    struct Case
    {
        double seconds;
        bool offline;
    };
    for (const Case c : { Case { 3.5, false }, Case { 10.0, false }, Case { 3.5, true } })
    {
        SCOPED_TRACE (testing::Message() << c.seconds << " s response" << (c.offline ? ", offline" : ""));
        pv::ConvolutionReverb reverb;
        reverb.loadBuffer (decayingNoise (c.seconds, 1), rate, false, "First");
        reverb.prepare (rate, block);
        reverb.waitUntilCurrent();
        reverb.setOffline (c.offline);
        const int firstLength = reverb.currentLength();

        // The first response's steady state, the reload, then its tail's
        // length and a second more.
        const int warmUp = ((int) (c.seconds * rate) / block + 8) * block;
        const int total = warmUp + ((int) ((c.seconds + 1.0) * rate) / block) * block;
        const auto inL = whiteNoise (total, 0.3f, 11), inR = whiteNoise (total, 0.3f, 12);
        std::vector<float> outL ((size_t) total), outR ((size_t) total);
        int switchedAt = -1;
        std::uint64_t ticket = 0;
        std::size_t allocations = 0, locks = 0, calls = 0;
        for (int pos = 0; pos < total; pos += block)
        {
            std::copy (inL.begin() + pos, inL.begin() + pos + block, outL.begin() + pos);
            std::copy (inR.begin() + pos, inR.begin() + pos + block, outR.begin() + pos);
            if (pos == warmUp)
                ticket = reverb.loadBuffer (decayingNoise (c.seconds + 0.02, 2), rate, false, "Second");
            if (pos >= warmUp && !c.offline)
            {
                AllocationTrap trap;
                reverb.process (&outL[(size_t) pos], &outR[(size_t) pos], block);
                allocations += trap.allocations();
                locks += trap.locks();
                calls += trap.systemCalls();
            }
            else
                reverb.process (&outL[(size_t) pos], &outR[(size_t) pos], block);
            if (switchedAt < 0 && pos >= warmUp && reverb.currentLength() != firstLength)
                switchedAt = pos;
            // The worker builds the engine while the audio thread plays on
            // (here it waits, so the test need not hurry).
            while (pos == warmUp && reverb.outcome (ticket) == pv::ConvolutionReverb::Outcome::pending)
                juce::Thread::sleep (1);
        }
        ASSERT_GE (switchedAt, 0) << "the second response never took over";

        const int window = (int) (0.02 * rate);
        const int steadyFrom = switchedAt - (int) (0.5 * rate);
        const float steady = rms (&outL[(size_t) steadyFrom], switchedAt - steadyFrom);
        float deepest = 0.0f;
        for (int start = switchedAt; start + window <= switchedAt + (int) (0.3 * rate); start += window)
            deepest = std::min (deepest, toDb (rms (&outL[(size_t) start], window) / steady));
        EXPECT_GT (deepest, -1.0f) << "the wet level dips at the reload";

        const float steadyStep =
            std::max (largestStep (outL, steadyFrom, switchedAt), largestStep (outR, steadyFrom, switchedAt));
        const int after = switchedAt + (int) (0.3 * rate);
        const float switchStep =
            std::max (largestStep (outL, switchedAt - 1, after), largestStep (outR, switchedAt - 1, after));
        EXPECT_LT (switchStep, 2.0f * steadyStep) << "a click at the reload";

        // Once the old tail has passed, only the new response is heard: the
        // level is the one steady response gives.
        const float late = rms (&outL[(size_t) (total - (int) (0.5 * rate))], (int) (0.5 * rate));
        EXPECT_NEAR (toDb (late / steady), 0.0f, 1.0f);

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
        EXPECT_EQ (calls, 0u);
    }
}

// A run of reloads, one every quarter second, as when browsing responses: each one
// takes over within 50 ms of being ready (an old tail makes room by fading
// out), and neither the level nor a click gives the switches away.
TEST (ConvolutionReload, AQuickRunOfReloadsTakesEachOverAtOnceWithoutAClick)
{
    pv::ConvolutionReverb reverb;
    reverb.loadBuffer (decayingNoise (3.5, 1), rate, false, "First");
    reverb.prepare (rate, block);
    reverb.waitUntilCurrent();

    const int warmUp = (int) (3.5 * rate) / block * block, every = (int) (0.25 * rate) / block * block;
    constexpr int reloads = 8;
    const int total = warmUp + (reloads + 10) * every;
    const auto inL = whiteNoise (total, 0.3f, 21), inR = whiteNoise (total, 0.3f, 22);
    std::vector<float> outL ((size_t) total), outR ((size_t) total);
    int lastLength = reverb.currentLength(), loaded = 0, tookOver = 0, loadedAt = 0;
    int slowest = 0;
    for (int pos = 0; pos < total; pos += block)
    {
        if (pos >= warmUp && (pos - warmUp) % every == 0 && loaded < reloads)
        {
            ++loaded;
            const auto ticket = reverb.loadBuffer (decayingNoise (3.5 + 0.01 * loaded, 2 + loaded), rate, false);
            while (reverb.outcome (ticket) == pv::ConvolutionReverb::Outcome::pending)
                juce::Thread::sleep (1);
            loadedAt = pos;
        }
        std::copy (inL.begin() + pos, inL.begin() + pos + block, outL.begin() + pos);
        std::copy (inR.begin() + pos, inR.begin() + pos + block, outR.begin() + pos);
        reverb.process (&outL[(size_t) pos], &outR[(size_t) pos], block);
        if (reverb.currentLength() != lastLength)
        {
            lastLength = reverb.currentLength();
            ++tookOver;
            slowest = std::max (slowest, pos - loadedAt);
        }
    }
    EXPECT_EQ (tookOver, reloads);
    EXPECT_LE (slowest, (int) (0.05 * rate) + block);

    const int steadyFrom = warmUp - (int) (0.5 * rate);
    const float steady = rms (&outL[(size_t) steadyFrom], warmUp - steadyFrom);
    const int window = (int) (0.02 * rate);
    float deepest = 0.0f;
    for (int start = warmUp; start + window <= warmUp + (reloads + 3) * every; start += window)
        deepest = std::min (deepest, toDb (rms (&outL[(size_t) start], window) / steady));
    EXPECT_GT (deepest, -1.0f);
    const float steadyStep = std::max (largestStep (outL, steadyFrom, warmUp), largestStep (outR, steadyFrom, warmUp));
    EXPECT_LT (std::max (largestStep (outL, warmUp, total), largestStep (outR, warmUp, total)), 2.0f * steadyStep);
}
