#include "FxPlugin/PluginProcessor.h"
#include "support/Signals.h"
#include "support/StageRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
// A 220 Hz sine at 0.4 moves by at most 0.4 * 2 pi * 220 / 48000 between samples.
const float sineStep = 0.4f * juce::MathConstants<float>::twoPi * 220.0f / (float) rate;

float largestStep (const std::vector<float>& y, int from, int to)
{
    float step = 0.0f;
    for (int i = juce::jmax (1, from); i < to; ++i)
        step = juce::jmax (step, std::abs (y[(size_t) i] - y[(size_t) i - 1]));
    return step;
}

// The knob's end stops take a filter out of circuit; moving off them brings it
// back in. Both ways the output moves no more than the sine itself.
TEST (UtilityFilterEngage, MovingAFilterOffOrOntoItsEndStopDoesNotJump)
{
    struct Case
    {
        const char* name;
        float pv::FxP::*knob;
        float from, to;
    };
    const Case cases[] = {
        { "high-pass in", &pv::FxP::util_hp, 20.0f, 22.0f },
        { "high-pass out", &pv::FxP::util_hp, 22.0f, 20.0f },
        { "low-pass in", &pv::FxP::util_lp, 20000.0f, 19800.0f },
        { "low-pass out", &pv::FxP::util_lp, 19800.0f, 20000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StageRig rig (rate, block);
        rig.p.util_on = 1.0f;
        rig.p.*c.knob = c.from;
        StereoSignal s (sine (220.0, rate, (int) rate, 0.4f));
        // The knob moves at every phase of the sine, once per call.
        float worst = 0.0f;
        for (int pos = 0; pos + block <= s.size(); pos += block)
        {
            rig.p.*c.knob = (pos / block) % 2 == 0 ? c.from : c.to;
            rig.chain->processStage (pv::stageUtility, s.l.data() + pos, s.r.data() + pos, block, rig.p, 128.0);
        }
        worst = largestStep (s.l, 4 * block, s.size());
        RecordProperty (c.name, std::to_string (worst));
        EXPECT_LT (worst, 1.25f * sineStep) << "largest step " << worst << ", the sine's " << sineStep;
    }
}

// Motion's Low-pass target closes the filter from its open end stop and
// opens it again on every LFO cycle, crossing 19.9 kHz each time; with the
// Utility off, Motion switches it on for each closing.
TEST (UtilityFilterEngage, MotionSweepingTheLowPassAcrossItsEndStopDoesNotClick)
{
    for (const float utilityOn : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (utilityOn > 0.5f ? "Utility on" : "Utility off");
        PulsanvexFxProcessor processor;
        auto set = [&processor] (const char* id, float plain)
        {
            auto* param = processor.apvts.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        set ("fxM_rev_on", 0.0f);
        set ("fxM_dly_on", 0.0f);
        set ("fxM_util_on", utilityOn);
        set ("fxM_util_lp", 20000.0f);
        set ("mod_src", 1.0f);     // LFO
        set ("mod_rate", 5.0f);    // a quarter note: a cycle every 0.47 s at 128 BPM
        set ("mod_target", 10.0f); // Low-pass
        set ("mod_depth", 0.2f);   // 20 kHz down to 10 kHz and back
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);

        const auto in = sine (220.0, rate, 2 * (int) rate, 0.4f);
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (int pos = 0; pos + block <= (int) in.size(); pos += block)
        {
            juce::AudioBuffer<float> buffer (2, block);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in.data() + pos, block);
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        const float worst = largestStep (out, 1, (int) out.size());
        RecordProperty (utilityOn > 0.5f ? "largest step, Utility on" : "largest step, Utility off",
                        std::to_string (worst));
        EXPECT_LT (worst, 1.25f * sineStep) << "largest step " << worst << ", the sine's " << sineStep;
    }
}

} // namespace
