/*
 * Checks that switching an effect module on or off fades over five milliseconds instead of
 * clicking, and that a switch set before processing starts needs no fade. Most tests send a 220 Hz
 * sine through one stage of the chain, flip that module's switch between two calls and compare the
 * output with the dry sine. The chain keeps the fade's progress from call to call, so the calls
 * must follow the signal in order. One test goes through the whole processor, and the last one
 * checks that a running fade allocates no memory.
 */
#include "FxPlugin/PluginProcessor.h"
#include "support/AllocationTrap.h"
#include "support/Signals.h"
#include "support/StageRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Looks at the samples from "from" up to but not including "to", each against the one before it.
// The step into "from" counts too, and the start is held at 1 because sample 0 has no predecessor.
// An empty range gives 0.
float largestStep (const std::vector<float>& y, int from, int to)
{
    float step = 0.0f;
    for (int i = juce::jmax (1, from); i < to; ++i)
        step = juce::jmax (step, std::abs (y[(size_t) i] - y[(size_t) i - 1]));
    return step;
}

// The switch is a pointer to member, so one routine can flip whichever module's switch a case
// names. setUp runs before the first block and changes only what the defaults do not give.
struct SwitchCase
{
    const char* name;
    int stage;
    float pv::FxP::*onSwitch;
    std::function<void (pv::FxP&)> setUp;
};

// Utility must stay last: the fade test takes it with back() and works out its expected output
// from the 6 dB set here.
const std::vector<SwitchCase>& switchCases()
{
    static const std::vector<SwitchCase> cases {
        { "Reverb, Hall at its default mix", pv::stageReverb, &pv::FxP::rev_on, [] (pv::FxP&) {} },
        { "Distortion, Tube at its defaults", pv::stageDistortion, &pv::FxP::dist_on, [] (pv::FxP&) {} },
        { "Frequency Shifter, 200 Hz up", pv::stageShifter, &pv::FxP::shift_on,
          [] (pv::FxP& p)
          {
              p.shift_amt = 0.3162f;
              p.shift_mix = 1.0f;
          } },
        { "Utility, 6 dB down", pv::stageUtility, &pv::FxP::util_on, [] (pv::FxP& p) { p.util_gain = -6.0f; } },
    };
    return cases;
}

// A 220 Hz sine at 0.4 for two seconds; the switch flips at one second, in the
// middle of a call. Returns the left output.
std::vector<float> switched (const SwitchCase& c, bool startOn)
{
    StageRig rig (rate, block);
    c.setUp (rig.p);
    rig.p.*c.onSwitch = startOn ? 1.0f : 0.0f;
    StereoSignal s (sine (220.0, rate, 2 * (int) rate, 0.4f));
    // Sample 48100 lies inside the block that starts at 47616. That block is split into calls of
    // 484 and 28 samples, with the switch changed in between, so the flip falls on an exact sample
    // and not on a block boundary.
    const int flip = (int) rate + 100;
    for (int pos = 0; pos < s.size(); pos += block)
    {
        const int n = juce::jmin (block, s.size() - pos);
        if (pos <= flip && flip < pos + n)
        {
            const int first = flip - pos;
            rig.chain->processStage (c.stage, s.l.data() + pos, s.r.data() + pos, first, rig.p, 128.0);
            rig.p.*c.onSwitch = startOn ? 0.0f : 1.0f;
            rig.chain->processStage (c.stage, s.l.data() + flip, s.r.data() + flip, n - first, rig.p, 128.0);
            continue;
        }
        // The signal is processed in place. The last block is only 256 long, as 96000 is not a
        // multiple of 512.
        rig.chain->processStage (c.stage, s.l.data() + pos, s.r.data() + pos, n, rig.p, 128.0);
    }
    return s.l;
}

// The step a switch makes is measured against the largest step of the sound
// on either side of it (the dry sine's is 0.4 * 2 pi * 220 / 48000 = 0.0115).
TEST (ModuleSwitchFade, SwitchingOnOrOffStepsNoMoreThanTheSoundItself)
{
    for (const auto& c : switchCases())
        for (const bool startOn : { true, false })
        {
            SCOPED_TRACE (testing::Message() << c.name << (startOn ? ", switched off" : ", switched on"));
            const auto y = switched (c, startOn);
            const int flip = (int) rate + 100;
            // The reference windows are 100 ms each: one right before the flip, one starting 100
            // ms after it, when the fade is long over. The window at the switch runs to 10 ms
            // after the flip, twice the fade's length. The larger reference counts, since the
            // module may make the sound either steeper or gentler.
            const float before = largestStep (y, flip - 4800, flip);
            const float after = largestStep (y, flip + 4800, flip + 9600);
            const float atSwitch = largestStep (y, flip - 10, flip + 480);
            RecordProperty (std::string (c.name) + (startOn ? " off" : " on"),
                            std::to_string (atSwitch) + " against " + std::to_string (juce::jmax (before, after)));
            // For a dry step of 0.0115 the limit is about 0.0144. Utility cutting in without a
            // fade near a peak would jump from 0.4 to about 0.2.
            EXPECT_LT (atSwitch, 1.25f * juce::jmax (before, after))
                << "before " << before << ", after " << after << ", at the switch " << atSwitch;
        }
}

// After the fade the switched-off module leaves the sound untouched, bit for
// bit; the switched-on Utility (no memory, so its full effect is known) is
// fully in.
TEST (ModuleSwitchFade, FadeEndsAfterFiveMilliseconds)
{
    const auto dry = sine (220.0, rate, 2 * (int) rate, 0.4f);
    const int flip = (int) rate + 100;
    // Five milliseconds at 48 kHz are 240 samples, so the fade ends at 48340. Rounding keeps a
    // product just under 240 from being cut to 239.
    const int fadeEnd = flip + (int) std::lround (pv::FxChain::switchFadeSeconds * rate);
    for (const auto& c : switchCases())
    {
        SCOPED_TRACE (c.name);
        const auto off = switched (c, true);
        EXPECT_TRUE (std::equal (off.begin() + fadeEnd, off.end(), dry.begin() + fadeEnd));
        // The last two samples before the end must still differ from the dry sine, which catches a
        // fade that stops early.
        EXPECT_FALSE (std::equal (off.begin() + fadeEnd - 2, off.begin() + fadeEnd, dry.begin() + fadeEnd - 2))
            << "the fade takes the whole five milliseconds";

        const auto on = switched (c, false);
        EXPECT_TRUE (std::equal (on.begin(), on.begin() + flip, dry.begin())) << "off is bit-exact";
    }

    const auto& utility = switchCases().back();
    const auto on = switched (utility, false);
    // The gain is about 0.501. Half way, at sample 120 of 240, dry and processed sound count
    // equally, so the expected factor is 0.5 + 0.5 * 0.501, about 0.75.
    const float gain = juce::Decibels::decibelsToGain (-6.0f) * 0.99999f; // centre pan
    EXPECT_NEAR (on[(size_t) flip + 120], dry[(size_t) flip + 120] * (0.5f + 0.5f * gain), 1.0e-3f)
        << "half way through the fade, half way between";
    for (int i = fadeEnd; i < (int) on.size(); i += 97)
        ASSERT_NEAR (on[(size_t) i], dry[(size_t) i] * gain, 1.0e-6f) << "sample " << i;
}

// A switch already on when processing starts is fully on from the first
// sample: through the chain, and through a new processor whose state says so.
TEST (ModuleSwitchFade, ASwitchSetBeforeTheFirstBlockActsAtOnce)
{
    StageRig rig (rate, block);
    rig.p.util_on = 1.0f;
    rig.p.util_gain = -6.0f;
    // The untouched input is kept beside the signal because the rig overwrites what it processes.
    const auto input = sine (220.0, rate, block, 0.4f);
    StereoSignal s (input);
    rig.run (pv::stageUtility, s);
    const float gain = juce::Decibels::decibelsToGain (-6.0f) * 0.99999f; // centre pan
    for (int i = 0; i < block; ++i)
        ASSERT_NEAR (s.l[(size_t) i], input[(size_t) i] * gain, 1.0e-6f) << "sample " << i;

    // Prepared again (a new rate, an offline render) the switch acts at once too.
    rig.chain->prepare (44100.0, block);
    StereoSignal again (input);
    rig.run (pv::stageUtility, again);
    EXPECT_NEAR (again.l[1], input[1] * gain, 1.0e-6f);

    PulsanvexFxProcessor processor;
    // Delay and Reverb are on in a new processor. They are switched off so that Utility's gain is
    // the only change between input and output.
    processor.apvts.getParameter ("fxM_rev_on")->setValueNotifyingHost (0.0f);
    processor.apvts.getParameter ("fxM_dly_on")->setValueNotifyingHost (0.0f);
    processor.apvts.getParameter ("fxM_util_on")->setValueNotifyingHost (1.0f);
    auto* utilGain = processor.apvts.getParameter ("fxM_util_gain");
    // The host side takes values from 0 to 1, so the decibels are converted through the
    // parameter's own range first.
    utilGain->setValueNotifyingHost (utilGain->convertTo0to1 (-6.0f));
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, input.data(), block);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int i = 0; i < block; i += 37)
        EXPECT_NEAR (buffer.getSample (0, i), input[(size_t) i] * gain, 1.0e-6f) << "sample " << i;
}

TEST (ModuleSwitchFade, FadingAllocatesNothing)
{
    StageRig rig (rate, block);
    rig.p.util_on = 1.0f;
    rig.p.util_gain = -12.0f;
    rig.p.rev_on = 1.0f;
    StereoSignal s (sine (220.0, rate, 4 * block, 0.4f));
    {
        // The trap is set only after the rig and the signal exist, as building them allocates.
        AllocationTrap trap;
        rig.run (pv::stageUtility, s);
        rig.p.util_on = 0.0f;
        rig.p.rev_on = 0.0f;
        // At 32 samples a call, Utility's 240-sample fade spans eight calls, so the count covers
        // its start, its middle, the call in which it ends and the switched-off state afterwards.
        for (int pos = 0; pos < s.size(); pos += 32)
            for (const int stage : { pv::stageReverb, pv::stageUtility })
                rig.chain->processStage (stage, s.l.data() + pos, s.r.data() + pos, 32, rig.p, 128.0);
        EXPECT_EQ (trap.allocations(), 0u);
    }
}

} // namespace
