// The processor spine: identity, bus layouts, the fresh instance, slicing,
// the beat clock, gains and the output clamp.
#include "support/ProcessorProbe.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using orlune::test::TestHost;

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with the main input first and the sidechain second. No value for side leaves the
// second input bus out altogether, whereas Set::disabled() adds a bus without channels; a host may
// ask for either.
juce::AudioProcessor::BusesLayout layout (Set in, Set out, std::optional<Set> side)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    if (side)
        l.inputBuses.add (*side);
    return l;
}
} // namespace

TEST (Processor, PresentsItselfToTheHostAsAStereoEffectWithAnOptionalSidechain)
{
    PulsanvexFxProcessor proc;
    EXPECT_EQ (proc.getName(), "Orlune FX");
    EXPECT_FALSE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_EQ (proc.getTailLengthSeconds(), 10.0);
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);

    // These two stop the test on failure, because getBus gives null for a bus that does not exist
    // and the lines below dereference it.
    ASSERT_EQ (proc.getBusCount (true), 2);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (proc.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (proc.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_FALSE (proc.getBus (true, 1)->isEnabled());
}

TEST (Processor, AcceptsOnlyStereoMainBusesAndAMonoOrStereoSidechain)
{
    // The first four rows are the layouts to accept. Each of the others changes one bus to
    // something unsupported, so a refusal points at that bus.
    const struct
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    } cases[] = {
        { "stereo, no sidechain bus", layout (Set::stereo(), Set::stereo(), std::nullopt), true },
        { "stereo, sidechain disabled", layout (Set::stereo(), Set::stereo(), Set::disabled()), true },
        { "stereo, mono sidechain", layout (Set::stereo(), Set::stereo(), Set::mono()), true },
        { "stereo, stereo sidechain", layout (Set::stereo(), Set::stereo(), Set::stereo()), true },
        { "mono main input", layout (Set::mono(), Set::stereo(), std::nullopt), false },
        { "mono main output", layout (Set::stereo(), Set::mono(), std::nullopt), false },
        { "no main input", layout (Set::disabled(), Set::stereo(), std::nullopt), false },
        { "three-channel sidechain", layout (Set::stereo(), Set::stereo(), Set::createLCR()), false },
        { "5.1 sidechain", layout (Set::stereo(), Set::stereo(), Set::create5point1()), false },
        { "5.1 main output", layout (Set::stereo(), Set::create5point1(), std::nullopt), false },
    };
    PulsanvexFxProcessor proc;
    for (const auto& c : cases)
        EXPECT_EQ (proc.isBusesLayoutSupported (c.layout), c.accepted) << c.what;

    // Through the framework, as a host negotiates it.
    EXPECT_TRUE (proc.setBusesLayout (layout (Set::stereo(), Set::stereo(), Set::mono())));
    // The sidechain starts disabled, so one channel here shows that the accepted layout was
    // applied and not merely approved.
    EXPECT_EQ (proc.getChannelCountOfBus (true, 1), 1);
    EXPECT_FALSE (proc.setBusesLayout (layout (Set::stereo(), Set::stereo(), Set::createLCR())));
    // A refused layout must leave the one before it in force: still the mono sidechain.
    EXPECT_EQ (proc.getChannelCountOfBus (true, 1), 1);

    // With empty bus lists the support check has no main bus to look at, and has to answer no
    // without reaching for one.
    juce::AudioProcessor::BusesLayout none;
    EXPECT_FALSE (proc.isBusesLayoutSupported (none)) << "no buses at all";
}

TEST (Processor, FreshInstanceHasDelayAndReverbOnAndEverythingElseAtItsDefault)
{
    PulsanvexFxProcessor proc;
    // A parameter added or removed has to be matched here on purpose.
    ASSERT_EQ (proc.getParameters().size(), 61);
    for (const auto& d : proc.registry->defs)
    {
        // The raw value is in the parameter's own unit, so it compares with defaultValue without
        // conversion.
        const float value = proc.apvts.getRawParameterValue (d.id)->load();
        // These two switches start on although their declared default is off, which is why toggles
        // are compared with this flag and not with defaultValue.
        const bool startsOn = d.id == "fxM_dly_on" || d.id == "fxM_rev_on";
        if (d.type == pv::ParamDef::toggle)
            EXPECT_EQ (value, startsOn ? 1.0f : 0.0f) << d.id;
        else
            EXPECT_NEAR (value, d.defaultValue, 1.0e-4f * std::max (1.0f, std::abs (d.defaultValue))) << d.id;
    }
    // The declared defaults stay off, so a reset to default switches them off.
    EXPECT_EQ (proc.apvts.getParameter ("fxM_dly_on")->getDefaultValue(), 0.0f);
    EXPECT_EQ (proc.apvts.getParameter ("fxM_rev_on")->getDefaultValue(), 0.0f);
    EXPECT_EQ (PulsanvexFxProcessorProbe::maxSlice (proc), 512);
    EXPECT_EQ (PulsanvexFxProcessorProbe::beatClock (proc), 0.0);
    EXPECT_EQ (PulsanvexFxProcessorProbe::motionEnv (proc), 0.0f);
    EXPECT_EQ (PulsanvexFxProcessorProbe::duckEnv (proc), 0.0f);
}

// One host is prepared again and again. Going from a block of 2048 to one of 512 must bring the
// slice back down to 512, so the size follows the latest prepare and not the largest seen.
TEST (Processor, PrepareSetsTheIdleSliceToAtLeast512Samples)
{
    const struct
    {
        double rate;
        int block, maxSlice;
    } cases[] = { { 44100.0, 64, 512 }, { 48000.0, 2048, 2048 }, { 96000.0, 512, 512 }, { 48000.0, 513, 513 } };
    TestHost host;
    for (const auto& c : cases)
    {
        host.prepare (c.rate, c.block);
        EXPECT_EQ (PulsanvexFxProcessorProbe::maxSlice (host.proc), c.maxSlice) << c.rate << " Hz, block " << c.block;
        // The chain has to be prepared for the same length, or a slice could be longer than its
        // modules were set up for.
        EXPECT_EQ (host.proc.chain.maxBlock, c.maxSlice);
    }
}

TEST (Processor, WhileMotionAndDuckAreIdleEachBlockRunsInSlicesOfMaxSlice)
{
    // 1200 samples make slices of 512, 512 and 176. The length reported is the slice size in
    // force, not what was left over, so blocks of 300 or even 1 sample still report 512.
    const struct
    {
        int preparedBlock, block, slices, sliceLength;
    } cases[] = {
        { 512, 300, 1, 512 },    { 512, 512, 1, 512 },
        { 512, 1200, 3, 512 }, // a host block longer than promised is still cut to fit the modules
        { 2048, 2048, 1, 2048 }, { 64, 1, 1, 512 },
    };
    for (const auto& c : cases)
    {
        // A new host for each row, as the slice size depends on the block length it was prepared
        // with.
        TestHost host (0, 48000.0, c.preparedBlock);
        auto b = host.buffer (c.block, 0.1f, 0.1f);
        host.process (b);
        EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceCount (host.proc), c.slices) << "block " << c.block;
        EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceLength (host.proc), c.sliceLength) << "block " << c.block;
    }
}

TEST (Processor, BeatClockRunsOnWhileStoppedAndFollowsTheHostWhilePlaying)
{
    TestHost host;
    auto b = host.buffer (512, 0.0f, 0.0f);

    // Stopped at 120 BPM and 48 kHz: 512 x 2 / 48000 beats per block.
    for (int k = 1; k <= 3; ++k)
    {
        // The clock is read after the block, so it already stands at the block's end: 0.0213 beats
        // after the first, 0.064 after the third.
        host.process (b);
        EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc), k * 512.0 * 2.0 / 48000.0, 1.0e-12);
    }

    host.head.playing = true;
    host.head.ppq = 16.0;
    // While playing, the host's position replaces the clock's own: it jumps to 16 and then moves
    // on by the block. At 120 BPM a beat is 24000 samples, so the block ends at about 16.0213.
    host.process (b);
    EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc), 16.0 + 512.0 / 24000.0, 1.0e-12);

    // Stopping again carries on from where the host left the clock.
    host.head.playing = false;
    // A position that has to be ignored while stopped. Following it would give about 3.0213 where
    // 16.0427 is expected.
    host.head.ppq = 3.0;
    host.process (b);
    EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc), 16.0 + 2.0 * 512.0 / 24000.0, 1.0e-12);
}

TEST (Processor, BeatClockFallsBackTo128BpmAnd48kHzWhenTheHostSaysLittle)
{
    // At 128 BPM and 48 kHz a block of 512 samples is about 0.02276 beats.
    const double blockBeats128 = 512.0 * 128.0 / 60.0 / 48000.0;
    const struct
    {
        const char* what;
        bool playHead, hasPosition;
        std::optional<double> bpm, ppq;
        bool playing;
        bool rateKnown;
        // When playing without a position the clock counts from 0, not from 1.0, so only the
        // block's own length is expected. In the stopped rows it runs on from 1.0.
        double expected; // starting from a clock of 1.0
    } cases[] = {
        { "no play head", false, false, 120.0, 0.0, false, true, 1.0 + blockBeats128 },
        { "no position", true, false, 120.0, 0.0, false, true, 1.0 + blockBeats128 },
        { "no tempo", true, true, std::nullopt, 0.0, false, true, 1.0 + blockBeats128 },
        { "playing without a position", true, true, 128.0, std::nullopt, true, true, blockBeats128 },
        { "playing at beat 4", true, true, 60.0, 4.0, true, true, 4.0 + 512.0 / 48000.0 },
        { "no sample rate yet", true, true, 128.0, 0.0, false, false, 1.0 + blockBeats128 },
    };
    for (const auto& c : cases)
    {
        // The processor keeps the last tempo it was given, so a host shared between rows could
        // hide the fallback behind an earlier row's tempo.
        TestHost host;
        if (!c.rateKnown)
            host.proc.setRateAndBufferSizeDetails (0.0, 512);
        if (!c.playHead)
            host.proc.setPlayHead (nullptr);
        host.head.hasPosition = c.hasPosition;
        host.head.bpm = c.bpm;
        host.head.ppq = c.ppq;
        host.head.playing = c.playing;
        // Starting from 1.0 and not 0 tells a clock that runs on from one that was restarted. The
        // probe hands out a reference, so this writes the processor's own clock.
        PulsanvexFxProcessorProbe::beatClock (host.proc) = 1.0;
        auto b = host.buffer (512, 0.0f, 0.0f);
        host.process (b);
        EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc), c.expected, 1.0e-12) << c.what;
    }
}

TEST (Processor, BareRackPassesSamplesUnchangedAndClampsTheRest)
{
    TestHost host (2);
    host.bareRack();

    // Both limits, -1 and 1, are in this list: they must pass as they are.
    const float inside[] = { 0.0f, 0.25f, -0.5f, 0.999f, -1.0f, 1.0f, 1.0e-3f, -0.123456f };
    const struct
    {
        float in, out;
    } outside[] = { { 1.5f, 1.0f },
                    { -1.5f, -1.0f },
                    { 1.0e30f, 1.0f },
                    // Not a number at all: silence, before any module could keep it.
                    { -std::numeric_limits<float>::infinity(), 0.0f },
                    { std::numeric_limits<float>::infinity(), 0.0f },
                    { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    const int numInside = (int) std::size (inside);
    const int n = numInside + (int) std::size (outside);
    // Channels 0 and 1 are the main pair, 2 and 3 the sidechain, which shares the buffer with
    // them.
    juce::AudioBuffer<float> b (4, n);
    for (int i = 0; i < n; ++i)
    {
        const float x = i < numInside ? inside[i] : outside[i - numInside].in;
        b.setSample (0, i, x);
        // The right channel carries the opposite sign, so swapped or mixed channels would show. It
        // also sends each outside value to the other limit.
        b.setSample (1, i, -x);
        b.setSample (2, i, 3.0f); // sidechain, well outside the output range
        b.setSample (3, i, -2.0f);
    }
    host.process (b);

    for (int i = 0; i < n; ++i)
    {
        const float expected = i < numInside ? inside[i] : outside[i - numInside].out;
        // Compared exactly, because a bare rack at its default gains must not even round a sample.
        // For the values that are not finite a negative zero counts as equal to zero.
        EXPECT_EQ (b.getSample (0, i), expected) << "sample " << i;
        EXPECT_EQ (b.getSample (1, i), -expected) << "sample " << i;
        // The sidechain is read, never written.
        EXPECT_EQ (b.getSample (2, i), 3.0f);
        EXPECT_EQ (b.getSample (3, i), -2.0f);
    }
}

TEST (Processor, InputAndOutputGainsAreInDecibelsAndOnlyTheEndIsClamped)
{
    // The fifth row needs room between the gains: 0.5 rises to about 1.99 after the input gain and
    // returns to 0.5 after the output gain. A clamp in between would leave about 0.25.
    const struct
    {
        float inDb, outDb, x, expected;
    } cases[] = {
        { 6.0f, 0.0f, 0.25f, 0.498816f },  // +6 dB = x1.99526
        { 0.0f, -12.0f, 0.5f, 0.125594f }, // -12 dB = x0.251189
        { -24.0f, 0.0f, 0.8f, 0.050477f }, // the bottom of the range
        { 0.0f, 24.0f, 0.05f, 0.792447f }, // the top of the range
        { 12.0f, -12.0f, 0.5f, 0.5f },     // nothing clamps between input and output gain
        { 24.0f, 0.0f, 0.1f, 1.0f },       // 1.58 clamps at the end
        { 0.0f, 24.0f, -0.2f, -1.0f },
    };
    for (const auto& c : cases)
    {
        TestHost host;
        host.bareRack();
        host.set ("input", c.inDb);
        host.set ("output", c.outDb);
        auto b = host.buffer (64, c.x, -c.x);
        host.process (b);
        // The first sample counts as much as the last: a gain set before the first block has to
        // hold from its start, and one that glided in from 0 dB would miss at sample 0.
        for (int i : { 0, 63 })
        {
            EXPECT_NEAR (b.getSample (0, i), c.expected, 2.0e-5f) << c.inDb << " dB in, " << c.outDb << " dB out";
            EXPECT_NEAR (b.getSample (1, i), -c.expected, 2.0e-5f);
        }
    }
}

TEST (Processor, IgnoresABufferWithFewerChannelsThanItsLayout)
{
    TestHost host (2);
    host.bareRack();
    host.set ("duck_on", 1.0f);
    host.set ("duck_src", 0.0f);

    // A host that hands over only the main pair although the sidechain is on:
    // the sidechain counts as absent instead of being read past the buffer.
    auto b = host.buffer (64, 0.5f, 0.5f);
    // The host's buffer follows its layout, sidechain included, so the main pair is copied into a
    // buffer that really has two channels only.
    juce::AudioBuffer<float> mainOnly (2, 64);
    mainOnly.copyFrom (0, 0, b, 0, 0, 64);
    mainOnly.copyFrom (1, 0, b, 1, 0, 64);
    host.process (mainOnly);
    // The duck is switched on but finds no sidechain, so the signal keeps its full level.
    EXPECT_EQ (mainOnly.getSample (0, 10), 0.5f);

    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    host.process (mono);
    // One channel cannot hold the main pair, so the block is left alone: no slice is run for it.
    EXPECT_EQ (PulsanvexFxProcessorProbe::lastSliceCount (host.proc), 0);
}

// Hosts that send their transport only when it changes (Ardour's LV2 while
// stopped) leave blocks without a tempo, or without a position at all: the
// last tempo given holds, and the echo lands where that tempo puts it.
TEST (Processor, TheLastTempoTheHostGaveHoldsAcrossBlocksWithoutOne)
{
    TestHost host;
    host.bareRack();
    host.set ("fxM_dly_on", 1.0f);
    host.set ("fxM_dly_mode", 0.0f); // Stereo
    host.set ("fxM_dly_time", 2.0f); // 3/16: 18000 samples at 120 BPM
    // No feedback means a single echo, and full mix makes it stand clear of the 0.5 threshold used
    // below.
    host.set ("fxM_dly_fb", 0.0f);
    host.set ("fxM_dly_mix", 1.0f);

    host.head.bpm = 120.0;
    auto first = host.buffer (512, 0.0f, 0.0f);
    // With the impulse on the very first sample, the index where the echo is found is the delay
    // itself.
    first.setSample (0, 0, 1.0f);
    host.process (first);

    // The two kinds of gap alternate: odd blocks have no position at all, even ones have a
    // position without a tempo.
    const struct
    {
        bool hasPosition;
        std::optional<double> bpm;
    } gaps[] = { { true, std::nullopt }, { false, std::nullopt } };
    // Stays at -1 if no echo turns up, which fails the check below just as a moved echo does.
    int where = -1;
    // Runs k from 1 to 39, past the echo, which is due in block 35 at sample 80 (35 x 512 + 80 =
    // 18000). At 128 BPM the same 3/16 would be 16875 samples.
    for (int k = 1; k * 512 < 20000; ++k)
    {
        host.head.hasPosition = gaps[k % 2].hasPosition;
        host.head.bpm = gaps[k % 2].bpm;
        auto b = host.buffer (512, 0.0f, 0.0f);
        host.process (b);
        for (int i = 0; i < 512; ++i)
            if (b.getSample (0, i) > 0.5f)
                where = k * 512 + i;
    }
    EXPECT_EQ (where, 18000) << "the echo moved: the tempo fell back";
    // The first block and the 39 in the loop make 40, or about 0.8533 beats.
    EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc), 40.0 * 512.0 * 2.0 / 48000.0, 1.0e-9)
        << "120 BPM all along";

    // The loop ended on a block without a position, so this has to be switched back on for the new
    // tempo to be seen.
    host.head.hasPosition = true;
    host.head.bpm = 90.0;
    auto b = host.buffer (512, 0.0f, 0.0f);
    // Only the step across this block is compared: 90 BPM is 1.5 beats a second, so 0.016 beats.
    const double before = PulsanvexFxProcessorProbe::beatClock (host.proc);
    host.process (b);
    EXPECT_NEAR (PulsanvexFxProcessorProbe::beatClock (host.proc) - before, 512.0 * 1.5 / 48000.0, 1.0e-12)
        << "a new tempo is taken at once";
}
