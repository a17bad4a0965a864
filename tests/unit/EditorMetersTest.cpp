// What the window shows of the sound and of the rack's state without a
// hover: the level and gain-reduction meters fed by the audio thread, Motion's
// marker on the knob it moves, modules that are off and controls their mode
// ignores, and the one shared tick that a closed window does not run.
#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/PluginProcessor.h"
#include "support/AllocationTrap.h"
#include "support/LinkFolder.h"
#include "ui/SharedTick.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 512;

class EditorMeters : public ::testing::Test
{
protected:
    EditorMeters()
    {
        proc.history.stopTimer();
        proc.setPlayConfigDetails (2, 2, rate, block);
        proc.prepareToPlay (rate, block);
        // A dry rack: only what a test switches on shapes the sound.
        for (const char* id : { "fxM_dly_on", "fxM_rev_on" })
            setPlain (id, 0.0f);
    }

    void setPlain (const char* id, float v)
    {
        auto& p = *proc.apvts.getParameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }

    // Blocks of a stereo sine of the given peak and frequency.
    void play (float peak, int blocks, double hz = 1000.0)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const float x =
                    peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) phase++ / rate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            proc.processBlock (buffer, midi);
        }
    }

    PulsanvexFxProcessor proc;
    long phase = 0;
};

TEST_F (EditorMeters, PeakMetersReadTheLevelInAndOutAndHoldAClip)
{
    PulsanvexFxEditor editor (proc);
    play (0.5f, 8); // -6.02 dBFS
    editor.followProcessor();
    EXPECT_NEAR (editor.inputMeter.shownDb(), -6.02f, 0.05f);
    EXPECT_NEAR (editor.outputMeter.shownDb(), -6.02f, 0.05f);
    EXPECT_FALSE (editor.inputMeter.clipLit());
    EXPECT_FALSE (editor.outputMeter.clipLit());

    // OUTPUT -12 dB: the output meter reads the level after it.
    setPlain ("output", -12.0f);
    play (0.5f, 8);
    editor.followProcessor();
    EXPECT_NEAR (editor.inputMeter.shownDb(), -6.02f, 0.05f);
    EXPECT_LT (editor.outputMeter.shownDb(), -6.02f) << "falls towards the new level";
    for (int i = 0; i < 20; ++i)
    {
        play (0.5f, 1);
        editor.followProcessor();
    }
    EXPECT_NEAR (editor.outputMeter.shownDb(), -18.02f, 0.05f);

    // INPUT +12 dB drives a 0.5 peak to 2: both clip lights come on (the
    // output is clamped, but its level before the clamp went over).
    setPlain ("output", 12.0f);
    setPlain ("input", 12.0f);
    play (0.5f, 2);
    editor.followProcessor();
    EXPECT_NEAR (editor.inputMeter.shownDb(), 6.0f, 0.05f) << "the top of the scale";
    EXPECT_TRUE (editor.inputMeter.clipLit());
    EXPECT_TRUE (editor.outputMeter.clipLit());

    // Silence: the bars fall at their own pace, the lights hold for three
    // seconds of looks and then go out.
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    juce::MidiBuffer midi;
    for (int tick = 1; tick < pv::ui::LevelMeter::clipHoldTicks; ++tick)
    {
        proc.processBlock (silence, midi);
        editor.followProcessor();
    }
    EXPECT_TRUE (editor.inputMeter.clipLit());
    EXPECT_FLOAT_EQ (editor.inputMeter.shownDb(), pv::ui::LevelMeter::floorDb);
    editor.followProcessor();
    EXPECT_FALSE (editor.inputMeter.clipLit());
    EXPECT_FALSE (editor.outputMeter.clipLit());
}

TEST_F (EditorMeters, GainReductionReadsWhatTheCompressorTakesOffPerBand)
{
    PulsanvexFxEditor editor (proc);
    editor.followProcessor();
    EXPECT_EQ (editor.reductionMeter.shownBands(), 0) << "off";

    // -6 dBFS against a -24 dB threshold at 4:1: 18 dB over, 13.5 dB off.
    setPlain ("fxM_comp_on", 1.0f);
    setPlain ("fxM_comp_thresh", -24.0f);
    setPlain ("fxM_comp_ratio", 4.0f);
    setPlain ("fxM_comp_amt", 1.0f);
    play (0.5f, 100);
    editor.followProcessor();
    ASSERT_EQ (editor.reductionMeter.shownBands(), 1);
    // The detector rides a little under the sine's peak.
    EXPECT_NEAR (editor.reductionMeter.shownDb (0), -13.5f, 1.0f);

    // Multiband: a 1 kHz tone is all in the middle band.
    setPlain ("fxM_comp_mode", 1.0f);
    play (0.5f, 100);
    for (int i = 0; i < 30; ++i) // the meter recovers from the single band's reading
    {
        play (0.5f, 1);
        editor.followProcessor();
    }
    ASSERT_EQ (editor.reductionMeter.shownBands(), 3);
    EXPECT_LT (editor.reductionMeter.shownDb (1), -10.0f);
    EXPECT_GT (editor.reductionMeter.shownDb (0), -1.0f);
    EXPECT_GT (editor.reductionMeter.shownDb (2), -3.0f);
}

TEST_F (EditorMeters, AClosedWindowMeasuresNothingAndRunsNoTimerAnOpenOneSharesOne)
{
    EXPECT_EQ (pv::ui::SharedTick::clientCount(), 0);
    EXPECT_FALSE (pv::ui::SharedTick::isRunning());
    play (0.5f, 4);
    EXPECT_FLOAT_EQ (proc.meters.takeInputPeak(), 0.0f) << "nothing measured without a window";

    {
        PulsanvexFxEditor editor (proc);
        EXPECT_TRUE (pv::ui::SharedTick::isRunning());
        // Every control's link and the window itself on the one tick.
        EXPECT_EQ (pv::ui::SharedTick::clientCount(), (int) editor.ownedControls.size() + 1);

        // Measuring costs the audio thread no allocation, lock or system call.
        play (0.5f, 2);
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        AllocationTrap trap;
        proc.processBlock (buffer, midi);
        EXPECT_EQ (trap.allocations(), 0u);
        EXPECT_EQ (trap.locks(), 0u);
        EXPECT_EQ (trap.systemCalls(), 0u);
    }
    EXPECT_EQ (pv::ui::SharedTick::clientCount(), 0);
    EXPECT_FALSE (pv::ui::SharedTick::isRunning());
    proc.meters.takeInputPeak();
    play (0.5f, 4);
    EXPECT_FLOAT_EQ (proc.meters.takeInputPeak(), 0.0f);
}

TEST_F (EditorMeters, MotionsMovementShowsOnTheKnobItMoves)
{
    PulsanvexFxEditor editor (proc);
    setPlain ("mod_src", 1.0f);    // LFO
    setPlain ("mod_target", 6.0f); // Reverb mix
    setPlain ("mod_depth", 0.5f);
    const auto knobOf = [&editor] (const char* id) -> pv::ui::Knob&
    {
        for (auto& c : editor.ownedControls)
            if (auto* k = dynamic_cast<pv::ui::Knob*> (c.get());
                k != nullptr && k->attachment != nullptr && k->getTooltip() == pv::Registry::fxOnly().find (id)->help)
                return *k;
        throw std::runtime_error (id);
    };
    auto& mix = knobOf ("fxM_rev_mix");
    auto& size = knobOf ("fxM_rev_size");

    play (0.1f, 20); // into the LFO's swing
    editor.followProcessor();
    const juce::var marker = mix.slider.getProperties()["motion"];
    ASSERT_FALSE (marker.isVoid());
    EXPECT_EQ (marker, juce::var (mix.slider.valueToProportionOfLength (proc.meters.motionPlainValue())));
    EXPECT_TRUE (size.slider.getProperties()["motion"].isVoid());

    // Another target moves the marker; Motion off takes it away.
    setPlain ("mod_target", 7.0f); // Reverb size
    play (0.1f, 2);
    editor.followProcessor();
    EXPECT_TRUE (mix.slider.getProperties()["motion"].isVoid());
    EXPECT_FALSE (size.slider.getProperties()["motion"].isVoid());
    setPlain ("mod_src", 0.0f);
    play (0.1f, 2);
    editor.followProcessor();
    EXPECT_TRUE (size.slider.getProperties()["motion"].isVoid());
}

TEST_F (EditorMeters, ModulesThatAreOffAreDimmedAndControlsTheModeIgnoresGreyed)
{
    PulsanvexFxEditor editor (proc);
    const auto ignored = [] (juce::Component* c)
    {
        if (auto* k = dynamic_cast<pv::ui::Knob*> (c))
            return (bool) k->slider.getProperties()["ignored"];
        if (auto* ch = dynamic_cast<pv::ui::Choice*> (c))
            return (bool) ch->box.getProperties()["ignored"];
        return false;
    };
    setPlain ("fxM_rev_on", 1.0f);
    setPlain ("fxM_rev_type", 2.0f); // Hall
    setPlain ("fxM_dist_on", 0.0f);
    editor.followProcessor();
    EXPECT_TRUE (editor.panels[pv::stageDistortion]->isDimmed());
    EXPECT_FALSE (editor.panels[pv::stageReverb]->isDimmed());
    for (size_t i = 1; i < editor.moduleControls[pv::stageDistortion].size(); ++i)
        EXPECT_TRUE (ignored (editor.moduleControls[pv::stageDistortion][i])) << i;
    const auto& reverb = editor.moduleControls[pv::stageReverb]; // switch, type, size, damp, width, mix
    for (size_t i = 1; i < reverb.size(); ++i)
        EXPECT_FALSE (ignored (reverb[i])) << i;

    // Convolution plays the response as it is: size, damping and width do nothing.
    setPlain ("fxM_rev_type", 4.0f);
    setPlain ("fxM_dist_on", 1.0f);
    editor.followProcessor();
    EXPECT_FALSE (editor.panels[pv::stageDistortion]->isDimmed());
    EXPECT_FALSE (ignored (reverb[1]));
    EXPECT_TRUE (ignored (reverb[2]) && ignored (reverb[3]) && ignored (reverb[4]));
    EXPECT_FALSE (ignored (reverb[5])) << "mix";

    // Motion off ignores its rate, depth and target; an envelope ignores the rate only.
    setPlain ("mod_src", 0.0f);
    editor.followProcessor();
    for (size_t i = 1; i < editor.motionControls.size(); ++i)
        EXPECT_TRUE (ignored (editor.motionControls[i])) << i;
    setPlain ("mod_src", 2.0f);
    editor.followProcessor();
    EXPECT_TRUE (ignored (editor.motionControls[1]));
    EXPECT_FALSE (ignored (editor.motionControls[2]));
    EXPECT_FALSE (ignored (editor.motionControls[3]));
}

} // namespace
