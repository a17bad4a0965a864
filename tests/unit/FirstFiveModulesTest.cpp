// Distortion, Frequency Shifter, Chorus, Phaser and Delay together: what their
// switches leave alone, what they change, and that no mode allocates.
#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"
#include "Params/ParamRecord.h"
#include "support/AllocationTrap.h"
#include "support/Signals.h"
#include "support/StageRun.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;

// Every setting that would change the sound, with each module's switch off.
pv::FxP busySettings()
{
    auto p = pv::defaultFxP();
    p.dist_mode = (float) pv::DistMode::bitcrush;
    p.dist_drive = 1.0f;
    p.shift_amt = 0.5f;
    p.shift_mix = 1.0f;
    p.chor_mix = p.phas_mix = p.dly_mix = 1.0f;
    p.dly_fb = 0.9f;
    return p;
}

// The stage number is used directly as an index, so it must be 0 to 4 and the array must keep the
// order of the pv::stage constants.
void switchOn (pv::FxP& p, int stage)
{
    float* switches[] = { &p.dist_on, &p.shift_on, &p.chor_on, &p.phas_on, &p.dly_on };
    *switches[stage] = 1.0f;
}

const int stages[] = { pv::stageDistortion, pv::stageShifter, pv::stageChorus, pv::stagePhaser, pv::stageDelay };

TEST (FirstFiveModules, SwitchedOffModulesLeaveTheSamplesExactlyAsTheyWere)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    const auto p = busySettings();
    for (const int stage : stages)
    {
        SCOPED_TRACE (stage);
        // The two channels get different seeds, so swapped or mixed channels would show up in the
        // comparison as well.
        auto left = whiteNoise (2048, 0.7f, 1), right = whiteNoise (2048, 0.7f, 2);
        const auto dryL = left, dryR = right;
        runStage (chain, stage, left, right, p);
        EXPECT_EQ (left, dryL);
        EXPECT_EQ (right, dryR);
    }
}

TEST (FirstFiveModules, SwitchedOnModulesChangeTheSound)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    auto p = busySettings();
    // A sixteenth lasts 15 / BPM seconds, so at any tempo above 60 BPM the first echo falls inside
    // the 12000 samples (0.25 s) rendered below.
    p.dly_time = (float) pv::DelayTime::sixteenth;
    p.chor_depth = p.phas_depth = 1.0f;
    for (const int stage : stages)
    {
        SCOPED_TRACE (stage);
        // Works on a copy so that the switches do not add up: each pass has only its own stage
        // turned on by switchOn.
        auto on = p;
        switchOn (on, stage);
        auto left = whiteNoise (12000, 0.7f, 1), right = whiteNoise (12000, 0.7f, 2);
        const auto dry = left;
        runStage (chain, stage, left, right, on);
        float diff = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            diff = std::max (diff, std::abs (left[i] - dry[i]));
        EXPECT_GT (diff, 0.05f);
    }
}

TEST (FirstFiveModules, ProcessingAllocatesNothingInAnyMode)
{
    pv::FxChain chain;
    chain.prepare (rate, 512);
    auto left = whiteNoise (512, 0.7f, 1), right = whiteNoise (512, 0.7f, 2);
    // None exceeds the 512 samples the chain was prepared for and the buffers hold; 1, 0 and 117
    // cover the single-sample, empty and odd-sized calls.
    const int callSizes[] = { 512, 32, 1, 0, 117 };
    // Built before the trap: the first use of the registry builds it.
    const auto busy = busySettings();

    // Whatever allocates must come before this line. The loops below have no SCOPED_TRACE, unlike
    // the tests above, because it allocates itself.
    AllocationTrap trap;
    for (const int stage : stages)
    {
        for (int mode = 0; mode < 5; ++mode)
        {
            auto p = busy;
            switchOn (p, stage);
            p.dist_mode = (float) mode;
            // Wraps the five passes onto three modes: passes 0 to 4 give 0, 1, 2, 0, 1.
            p.shift_mode = (float) (mode % 3);
            p.dly_mode = (float) (mode % 3);
            p.dly_time = (float) mode;
            for (const int n : callSizes)
                chain.processStage (stage, left.data(), right.data(), n, p, 100.0 + mode);
        }
    }
    EXPECT_EQ (trap.allocations(), 0u);
}

// Through the real processor: host parameters, the block slicing and the
// module order all reach the delay. Without a play head it runs at 128 BPM,
// so a sixteenth is 5625 samples.
TEST (FirstFiveModules, ProcessorDelayEchoesAfterASixteenthAt128Bpm)
{
    PulsanvexFxProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, 512);
    processor.prepareToPlay (rate, 512);

    // Takes a plain value and converts it, since setValueNotifyingHost expects 0 to 1. A failed
    // ASSERT_NE leaves only this lambda; the test itself runs on.
    auto set = [&processor] (const char* id, float plain)
    {
        auto* param = processor.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    // A reverb tail would fill the gaps that are checked below for exact silence.
    set ("fxM_rev_on", 0.0f);
    set ("fxM_dly_on", 1.0f);
    set ("fxM_dly_mode", 0.0f);
    set ("fxM_dly_time", 0.0f);
    set ("fxM_dly_fb", 0.0f);
    set ("fxM_dly_mix", 0.5f);

    // Renders 16 blocks of 512 and returns the left channel only. The echo at 5625 falls in the
    // eleventh block (5120 + 505), so the delay has to carry it across block borders. The
    // processor keeps its state from one call to the next.
    auto renderImpulse = [&processor]
    {
        const int total = 8192;
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += 512)
        {
            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            if (start == 0)
                block.setSample (0, 0, 0.8f), block.setSample (1, 0, 0.8f);
            processor.processBlock (block, midi);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
        return out;
    };

    const auto withDelay = renderImpulse();
    // With mix at 0.5 the dry gain is 1 - 0.3 * 0.5 = 0.85, giving 0.68; the echo comes out at 0.8
    // * 0.5 = 0.4.
    EXPECT_NEAR (withDelay[0], 0.8f * 0.85f, 1.0e-6f) << "dry turned down by 0.3 * mix";
    EXPECT_NEAR (withDelay[5625], 0.8f * 0.5f, 1.0e-6f);
    // Covers samples 1 to 5624, right up to the echo, so one that came a single sample early would
    // fail.
    EXPECT_EQ (peak (withDelay.data() + 1, 5624), 0.0f);

    // One silent block for the switch's fade-out.
    set ("fxM_dly_on", 0.0f);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer none;
    processor.processBlock (silence, none);
    const auto withoutDelay = renderImpulse();
    EXPECT_NEAR (withoutDelay[0], 0.8f, 1.0e-6f);
    // Covers the rest of the render, including sample 5625 where the echo was before.
    EXPECT_EQ (peak (withoutDelay.data() + 1, 8191), 0.0f);
}
} // namespace
