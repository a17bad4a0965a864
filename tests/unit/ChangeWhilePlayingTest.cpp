// What a producer hears while moving things during playback, rendered with
// orlune-render's --automate as a host would play the automation: every choice
// change crosses over without a click, a first Chorus starts at its level, a
// faded-out reverb engine's tail never comes back, and knobs moved once per
// block glide instead of stepping (no block-rate sidebands).
#include "support/AudioFiles.h"
#include "support/RenderTool.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int changeAt = 48000 + 100; // one second in, in the middle of a block
const juce::String changeTime = juce::String (changeAt / rate, 10);

// A different sine in each channel at 0.4, so mid/side changes are heard too.
juce::AudioBuffer<float> twoTones (int n, double left = 220.0, double right = 330.0, float amplitude = 0.4f)
{
    juce::AudioBuffer<float> b (2, n);
    const auto l = sine (left, rate, n, amplitude), r = sine (right, rate, n, amplitude);
    std::copy (l.begin(), l.end(), b.getWritePointer (0));
    std::copy (r.begin(), r.end(), b.getWritePointer (1));
    return b;
}

float largestStep (const juce::AudioBuffer<float>& y, int from, int to)
{
    float step = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = juce::jmax (1, from); i < to; ++i)
            step = juce::jmax (step, std::abs (y.getSample (ch, i) - y.getSample (ch, i - 1)));
    return step;
}

struct Rendered
{
    juce::AudioBuffer<float> audio;
    juce::String log;
};

Rendered renderWith (const juce::String& args, const juce::AudioBuffer<float>& input)
{
    RenderFolder folder;
    folder.write ("in.wav", input);
    const auto r = folder.render ("--tail 0 " + args + " in.wav out.wav");
    if (r.exitCode != 0)
        return { {}, r.output };
    return { readAudio (folder.file ("out.wav")), {} };
}

struct ChoiceCase
{
    const char* name;
    const char* rack;   // --set options
    const char* change; // ID=VALUE, applied at changeAt
};

// Every choice list's change, each way where the two sides differ in kind.
const ChoiceCase choiceCases[] = {
    { "Distortion Tube to Overdrive", "--set fxM_dist_on=1", "fxM_dist_mode=Overdrive" },
    { "Distortion Tube to Wavefold", "--set fxM_dist_on=1", "fxM_dist_mode=Wavefold" },
    { "Distortion Tube to Bitcrush", "--set fxM_dist_on=1", "fxM_dist_mode=Bitcrush" },
    { "Distortion Tube to Rectify", "--set fxM_dist_on=1", "fxM_dist_mode=Rectify" },
    { "Distortion Rectify to Tube", "--set fxM_dist_on=1 --set fxM_dist_mode=Rectify", "fxM_dist_mode=Tube" },
    { "Shifter Up to Down", "--set fxM_shift_on=1 --set fxM_shift_mix=1 --set fxM_shift_amt=0.3",
      "fxM_shift_mode=Shift Down" },
    { "Shifter Down to Bode Stereo",
      "--set fxM_shift_on=1 --set fxM_shift_mix=1 --set fxM_shift_amt=0.3 --set fxM_shift_mode=1",
      "fxM_shift_mode=Bode Stereo" },
    { "Delay Ping-Pong to Stereo", "--set fxM_dly_mix=0.6", "fxM_dly_mode=Stereo" },
    { "Delay Ping-Pong to Tape", "--set fxM_dly_mix=0.6", "fxM_dly_mode=Tape" },
    { "Delay Tape to Stereo", "--set fxM_dly_mix=0.6 --set fxM_dly_mode=Tape", "fxM_dly_mode=Stereo" },
    { "Reverb Hall to Room", "--set fxM_rev_mix=0.5", "fxM_rev_type=Room" },
    { "Reverb Hall to Plate", "--set fxM_rev_mix=0.5", "fxM_rev_type=Plate" },
    { "Reverb Hall to Vast", "--set fxM_rev_mix=0.5", "fxM_rev_type=Vast" },
    { "Reverb Hall to Convolution", "--set fxM_rev_mix=0.5", "fxM_rev_type=Convolution" },
    { "Reverb Convolution to Hall", "--set fxM_rev_mix=0.5 --set fxM_rev_type=Convolution", "fxM_rev_type=Hall" },
    { "Compressor Single to Multiband", "--set fxM_comp_on=1", "fxM_comp_mode=Multiband (OTT)" },
    { "Compressor Multiband to Single", "--set fxM_comp_on=1 --set fxM_comp_mode=1", "fxM_comp_mode=Single Band" },
    { "Utility Stereo to Mid Only", "--set fxM_util_on=1", "fxM_util_ms=Mid Only" },
    { "Utility Stereo to Side Only", "--set fxM_util_on=1", "fxM_util_ms=Side Only" },
    { "Utility Stereo to Swap L/R", "--set fxM_util_on=1", "fxM_util_ms=Swap L/R" },
    { "Utility Swap L/R to Stereo", "--set fxM_util_on=1 --set fxM_util_ms=3", "fxM_util_ms=Stereo" },
    { "Chorus first switched on", "--set fxM_chor_on=0 --set fxM_chor_mix=1", "fxM_chor_on=1" },
};

// The automation text for one change: ID=VALUE becomes ID@SECONDS=VALUE.
juce::String automateAt (const juce::String& change, const juce::String& seconds)
{
    const int eq = change.indexOfChar ('=');
    return "--automate \"" + change.substring (0, eq) + "@" + seconds + change.substring (eq) + "\"";
}
} // namespace

// The largest sample step around the change, against the largest step of the
// steady sound on either side of it (the settled fade and effect).
TEST (ChangeWhilePlaying, EveryChoiceChangeStepsAtMostTwiceTheSteadySound)
{
    const auto input = twoTones (2 * (int) rate);
    for (const auto& c : choiceCases)
    {
        SCOPED_TRACE (c.name);
        const auto r = renderWith (juce::String (c.rack) + " " + automateAt (c.change, changeTime), input);
        ASSERT_TRUE (r.log.isEmpty()) << r.log;
        const float before = largestStep (r.audio, changeAt - 24000, changeAt);
        const float after = largestStep (r.audio, changeAt + 24000, changeAt + 48000 - 100);
        const float around = largestStep (r.audio, changeAt - 10, changeAt + 2400);
        const float steady = juce::jmax (before, after);
        std::cout << "  " << juce::String (c.name).paddedRight (' ', 34) << " step " << juce::String (around, 4)
                  << ", steady " << juce::String (steady, 4) << ", ratio " << juce::String (around / steady, 2) << "\n";
        EXPECT_LE (around, 2.0f * steady);
    }
}

// A render that starts with Chorus on is at its level from the first sample:
// the mixer starts dry while the delay line fills.
TEST (ChangeWhilePlaying, ARenderStartingWithChorusOnIsAtItsLevelFromTheStart)
{
    const auto input = twoTones ((int) rate / 2);
    const auto r = renderWith ("--set fxM_dly_on=0 --set fxM_rev_on=0 --set fxM_chor_on=1 --set fxM_chor_mix=1", input);
    ASSERT_TRUE (r.log.isEmpty()) << r.log;
    for (int start = 0; start < 480; start += 48) // the first 10 ms, 1 ms at a time
    {
        const float db = toDb (rms (r.audio.getReadPointer (0, start), 48) / rms (input.getReadPointer (0, start), 48));
        EXPECT_GT (db, -3.0f) << "at " << start << " samples";
    }
    const int steadyFrom = input.getNumSamples() / 2; // the chorus settled, inside the render
    EXPECT_LE (largestStep (r.audio, 1, 4800), 2.0f * largestStep (r.audio, steadyFrom, steadyFrom + 2400));
}

// A Hall tail cut off by a change to Convolution is cleared, not frozen: back
// on Hall after two silent seconds, nothing of the old tail returns, and the
// convolution, faded out, does not bring its own back either.
TEST (ChangeWhilePlaying, AFadedOutReverbEnginesTailDoesNotComeBack)
{
    auto input = juce::AudioBuffer<float> (2, 5 * (int) rate);
    input.clear();
    const auto burst = whiteNoise ((int) rate / 2, 0.5f, 7);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (burst.begin(), burst.end(), input.getWritePointer (ch));

    const auto r = renderWith ("--set fxM_dly_on=0 --set fxM_rev_mix=1 "
                               "--automate fxM_rev_type@0.6=Convolution --automate fxM_rev_type@2.6=Hall "
                               "--automate fxM_rev_type@4.0=Convolution",
                               input);
    ASSERT_TRUE (r.log.isEmpty()) << r.log;
    const int back = (int) (2.6 * rate), again = (int) (4.0 * rate);
    EXPECT_LT (toDb (peak (r.audio.getReadPointer (0, back), again - back)), -90.0f) << "Hall's tail came back";
    EXPECT_LT (toDb (peak (r.audio.getReadPointer (0, again), (int) rate)), -90.0f) << "the convolution's came back";
}

namespace
{
struct RampCase
{
    const char* name;
    const char* rack;
    const char* id;
    float from, to;
};

// Knobs a host automates once per block, ramped over a second.
const RampCase rampCases[] = {
    { "Utility gain", "--set fxM_util_on=1", "fxM_util_gain", 0.0f, -24.0f },
    { "Utility pan", "--set fxM_util_on=1", "fxM_util_pan", 0.0f, 0.9f },
    { "Utility low-pass", "--set fxM_util_on=1", "fxM_util_lp", 3000.0f, 700.0f },
    { "Utility high-pass", "--set fxM_util_on=1", "fxM_util_hp", 100.0f, 900.0f },
    { "EQ mid frequency", "--set fxM_eq_on=1 --set fxM_eq_mid=12", "fxM_eq_midf", 400.0f, 2500.0f },
    { "EQ mid gain", "--set fxM_eq_on=1", "fxM_eq_mid", 0.0f, 18.0f },
    { "Compressor makeup", "--set fxM_comp_on=1 --set fxM_comp_ratio=1", "fxM_comp_gain", 0.0f, 18.0f },
    { "Compressor threshold", "--set fxM_comp_on=1", "fxM_comp_thresh", -12.0f, -36.0f },
    { "Compressor ratio", "--set fxM_comp_on=1 --set fxM_comp_thresh=-40", "fxM_comp_ratio", 1.2f, 10.0f },
    { "Compressor amount", "--set fxM_comp_on=1 --set fxM_comp_gain=12", "fxM_comp_amt", 0.0f, 1.0f },
    { "Distortion mix", "--set fxM_dist_on=1 --set fxM_dist_drive=0.3", "fxM_dist_mix", 1.0f, 0.0f },
    { "Distortion tone", "--set fxM_dist_on=1 --set fxM_dist_drive=0.3", "fxM_dist_tone", 0.2f, 0.6f },
    { "Delay mix", "--set fxM_dly_on=1 --set fxM_dly_fb=0", "fxM_dly_mix", 0.0f, 1.0f },
    { "Delay tone", "--set fxM_dly_on=1 --set fxM_dly_fb=0.8 --set fxM_dly_mix=1 --set fxM_dly_time=1/16",
      "fxM_dly_tone", 0.0f, 0.6f },
    { "Reverb mix", "--set fxM_rev_on=1 --set fxM_rev_type=Convolution", "fxM_rev_mix", 0.0f, 1.0f },
    { "Shifter mix", "--set fxM_shift_on=1 --set fxM_shift_amt=0", "fxM_shift_mix", 0.0f, 1.0f },
    { "Output", "", "output", 0.0f, -24.0f },
    { "Input", "", "input", 0.0f, -24.0f },
};
} // namespace

// A 1 kHz tone under a ramp that changes once per 512-sample block: the block
// rate (93.75 Hz) must not show as sidebands around the tone.
TEST (ChangeWhilePlaying, KnobsMovedOncePerBlockLeaveNoBlockRateSidebands)
{
    constexpr int block = 512;
    constexpr double tone = 1000.0, blockRate = rate / block;
    const auto input = twoTones (3 * (int) rate, tone, tone, 0.25f);
    for (const auto& c : rampCases)
    {
        SCOPED_TRACE (c.name);
        juce::String automation;
        const int steps = (int) rate / block; // a second of blocks, starting at 0.5 s
        for (int k = 0; k <= steps; ++k)
        {
            const int at = (int) (rate / 2) / block * block + k * block;
            automation << " --automate " << c.id << "@" << juce::String (at / rate, 10) << "="
                       << juce::String (c.from + (c.to - c.from) * (float) k / (float) steps, 5);
        }
        const auto r = renderWith (juce::String ("--set fxM_dly_on=0 --set fxM_rev_on=0 ") + c.rack + " --set " + c.id +
                                       "=" + juce::String (c.from) + automation,
                                   input);
        ASSERT_TRUE (r.log.isEmpty()) << r.log;

        // A quarter of a second in the middle of the ramp.
        const int from = (int) rate - 6000, n = 12000;
        const float* y = r.audio.getReadPointer (0, from);
        const float carrier = toneAmplitude (y, n, tone, rate);
        float worst = 0.0f;
        for (int k = 1; k <= 4; ++k)
            for (const double f : { tone - k * blockRate, tone + k * blockRate })
                worst = juce::jmax (worst, toneAmplitude (y, n, f, rate));
        const float db = toDb (worst / carrier);
        std::cout << "  " << juce::String (c.name).paddedRight (' ', 20) << " sidebands " << juce::String (db, 1)
                  << " dB\n";
        EXPECT_LT (db, -60.0f);
    }
}
