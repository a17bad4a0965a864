// The convolution reverb's engine against the framework's convolution: the
// same response preparation (channels, trimming, normalising; at another
// rate, the response taken there by our band-limited resampler) and the same
// output, whatever the call lengths, at the usual rates.
#include "FxChain/convolution/BuiltInHall.h"
#include "FxChain/convolution/ConvolutionReverb.h"
#include "FxChain/convolution/ResponseResampler.h"
#include "support/Signals.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

using namespace orlune::test;

namespace
{
using Conv = juce::dsp::Convolution;

// A decaying noise response with 300 samples of silence before it and a
// stretch below -80 dB after it, so that trimming has something to cut.
juce::AudioBuffer<float> roomResponse (int channels, double rate, double seconds)
{
    const int body = (int) (seconds * rate);
    juce::AudioBuffer<float> ir (channels, 300 + body + 2000);
    ir.clear();
    juce::Random random (9 + channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int i = 0; i < body; ++i)
            ir.setSample (ch, 300 + i,
                          (2.0f * random.nextFloat() - 1.0f) * 0.7f * std::exp (-4.0f * (float) (i / rate)));
        for (int i = 300 + body; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, 1.0e-5f);
    }
    return ir;
}

// What trimming leaves of a room response: from the first to the last
// sample that reaches -80 dB in any channel.
juce::AudioBuffer<float> trimmedAsLoaded (const juce::AudioBuffer<float>& ir)
{
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    int first = ir.getNumSamples(), last = -1;
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            if (std::abs (ir.getSample (ch, i)) >= threshold)
            {
                first = std::min (first, i);
                last = std::max (last, i);
            }
    juce::AudioBuffer<float> body (ir.getNumChannels(), last - first + 1);
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
        body.copyFrom (ch, 0, ir, ch, first, body.getNumSamples());
    return body;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& ir, double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) ir.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()));
}

enum class Source
{
    builtInHall, // generated at the processing rate, not trimmed
    stereoFile,  // a 48 kHz file, read and trimmed
    monoFile     // one channel for both sides
};

struct Case
{
    Source source;
    double rate;
    std::vector<int> calls; // call lengths, repeated
    double seconds = 1.5;   // of a file's room response
};

struct Outputs
{
    juce::AudioBuffer<float> ours, framework;
};

// Noise through both engines: ours in calls of the case's lengths, the
// framework's in 512-sample blocks (its output does not depend on them).
Outputs convolveBoth (const Case& c, const juce::File& folder)
{
    const double hallRate = 48000.0;
    pv::ConvolutionReverb ours;
    Conv framework;
    if (c.source == Source::builtInHall)
    {
        // The hall is made at the processing rate, never resampled.
        ours.loadBuiltInHall (hallRate);
        framework.loadImpulseResponse (pv::makeBuiltInHall (c.rate), c.rate, Conv::Stereo::yes, Conv::Trim::no,
                                       Conv::Normalise::yes);
    }
    else
    {
        const auto file = folder.getChildFile (c.source == Source::monoFile ? "mono.wav" : "stereo.wav");
        const auto room = roomResponse (c.source == Source::monoFile ? 1 : 2, hallRate, c.seconds);
        writeWav (file, room, hallRate);
        ours.loadFile (file);
        if (juce::approximatelyEqual (c.rate, hallRate))
            framework.loadImpulseResponse (file, Conv::Stereo::yes, Conv::Trim::yes, 0, Conv::Normalise::yes);
        else
        {
            // The framework's own resampler is not band-limited: it gets the
            // response trimmed and taken to the rate by ours.
            framework.loadImpulseResponse (pv::resampleResponse (trimmedAsLoaded (room), hallRate, c.rate), c.rate,
                                           Conv::Stereo::yes, Conv::Trim::no, Conv::Normalise::yes);
        }
    }
    ours.prepare (c.rate, 512);
    ours.waitUntilCurrent();                // the worker builds the engine
    framework.prepare ({ c.rate, 512, 2 }); // reads and installs the response here

    // Past the end of the response, so every partition is heard.
    const int length = (int) (std::max (4.0, c.seconds + 0.5) * c.rate);
    Outputs out { juce::AudioBuffer<float> (2, length), juce::AudioBuffer<float> (2, length) };
    const auto left = whiteNoise (length, 0.3f, 3), right = whiteNoise (length, 0.3f, 4);
    for (auto* b : { &out.ours, &out.framework })
    {
        b->copyFrom (0, 0, left.data(), length);
        b->copyFrom (1, 0, right.data(), length);
    }

    for (int pos = 0, k = 0; pos < length; ++k)
    {
        const int n = std::min (c.calls[(size_t) k % c.calls.size()], length - pos);
        ours.process (out.ours.getWritePointer (0, pos), out.ours.getWritePointer (1, pos), n);
        pos += n;
    }
    for (int pos = 0; pos < length; pos += 512)
    {
        auto block = juce::dsp::AudioBlock<float> (out.framework)
                         .getSubBlock ((size_t) pos, (size_t) std::min (512, length - pos));
        framework.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    return out;
}
} // namespace

TEST (ConvolutionEngine, MatchesTheFrameworkForEveryResponseRateAndCallPattern)
{
    auto folder = makeTempFolder ("orlune-conv");
    const std::vector<int> hostBlocks { 512 }, motionSlices { 32 }, uneven { 100, 7, 333, 1, 64, 511 };
    const Case cases[] = {
        { Source::builtInHall, 48000.0, motionSlices }, { Source::builtInHall, 44100.0, hostBlocks },
        { Source::builtInHall, 96000.0, uneven },       { Source::stereoFile, 44100.0, uneven },
        { Source::stereoFile, 48000.0, hostBlocks },    { Source::stereoFile, 96000.0, motionSlices },
        { Source::monoFile, 48000.0, uneven },          { Source::builtInHall, 192000.0, hostBlocks },
        { Source::stereoFile, 192000.0, uneven },       { Source::stereoFile, 48000.0, hostBlocks, 12.0 },
    };
    for (const auto& c : cases)
    {
        const auto out = convolveBoth (c, folder);
        const int n = out.ours.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* a = out.ours.getReadPointer (ch);
            const float* b = out.framework.getReadPointer (ch);
            float worst = 0.0f;
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (a[i] - b[i]));
            EXPECT_LT (worst, 1.0e-5f) << "source " << (int) c.source << ", " << c.rate << " Hz, channel " << ch;
            // A response was really there: normalised, it gives about 1/8 of
            // the input's level on noise (0.3 / sqrt 3 in).
            EXPECT_GT (rms (b + n / 2, n / 2), 0.005f);
        }
        if (c.source == Source::monoFile)
        {
            EXPECT_GT (rms (out.ours.getReadPointer (1), n), 0.005f) << "the mono response serves the right side too";
        }
    }
    folder.deleteRecursively();
}

TEST (ConvolutionEngine, ZeroLatencyWithEveryPartitionInPlace)
{
    // A response with one tap in each level of partitions (and one in the
    // direct head), at the edges between levels: an impulse comes out at
    // exactly those delays, whatever the call lengths. The long one has the
    // levels whose transforms are taken apart.
    struct Sparse
    {
        int length;
        std::vector<int> taps;
        std::vector<int> calls;
    };
    const Sparse responses[] = {
        { 100000, { 0, 5, 31, 32, 100, 511, 512, 3000, 4095, 4096, 20000, 99999 }, { 1, 32, 100, 512 } },
        { 2200000,
          { 0, 31, 32, 4095, 4096, 32767, 32768, 32769, 100001, 262143, 262144, 262145, 1234567, 2199999 },
          { 1, 100, 512 } },
    };
    for (const auto& response : responses)
    {
        juce::AudioBuffer<float> ir (1, response.length);
        ir.clear();
        for (int t : response.taps)
            ir.setSample (0, t, 1.0f);
        const auto& taps = response.taps;
        const auto isTap = [&taps] (size_t i) { return std::find (taps.begin(), taps.end(), (int) i) != taps.end(); };

        pv::PartitionedConvolution conv (ir);
        for (int call : response.calls)
        {
            conv.reset();
            std::vector<float> l ((size_t) response.length + 10000, 0.0f), r (l.size(), 0.0f);
            l[0] = 1.0f;
            r[10] = 0.5f;
            for (int pos = 0; pos < (int) l.size(); pos += call)
            {
                const int n = std::min (call, (int) l.size() - pos);
                conv.process (l.data() + pos, r.data() + pos, n);
            }
            for (size_t i = 0; i < l.size(); ++i)
            {
                ASSERT_NEAR (l[i], isTap (i) ? 1.0f : 0.0f, 1.0e-5f)
                    << response.length << " taps, call " << call << ", sample " << i;
                ASSERT_NEAR (r[i], i >= 10 && isTap (i - 10) ? 0.5f : 0.0f, 1.0e-5f)
                    << response.length << " taps, call " << call << ", sample " << i;
            }
        }
    }
}

TEST (ConvolutionEngine, AFileThatCannotBeReadKeepsTheResponseThereIs)
{
    auto folder = makeTempFolder ("orlune-conv");
    const auto garbage = folder.getChildFile ("not audio.wav");
    ASSERT_TRUE (garbage.replaceWithText ("RIFF, but no audio in it"));

    pv::ConvolutionReverb ours;
    ours.loadBuiltInHall (48000.0);
    ours.prepare (48000.0, 512);
    ours.waitUntilCurrent();

    const auto impulseResponse = [&ours]
    {
        std::vector<float> l (8192, 0.0f), r (8192, 0.0f);
        l[0] = r[0] = 1.0f;
        for (int pos = 0; pos < 8192; pos += 512)
            ours.process (l.data() + pos, r.data() + pos, 512);
        return l;
    };
    const auto before = impulseResponse();

    const auto ticket = ours.loadFile (garbage);
    ours.waitUntilCurrent();
    EXPECT_EQ (ours.outcome (ticket), pv::ConvolutionReverb::Outcome::refused);
    ours.reset();
    EXPECT_EQ (impulseResponse(), before);
    EXPECT_GT (rms (before.data(), 8192), 0.001f);
    folder.deleteRecursively();
}

TEST (ConvolutionEngine, AResponseLongerThanTheEngineTakesAtTheRateIsCutThereAndSaysSoWhereRefusalsAre)
{
    // Half a second more than the engine takes at 768 kHz, in decaying noise;
    // at 48 kHz the same response is short enough to play whole.
    const double high = 768000.0;
    const int longest = pv::ConvolutionReverb::longestResponse;
    juce::AudioBuffer<float> ir (1, longest + (int) (0.5 * high));
    juce::Random random (5);
    for (int i = 0; i < ir.getNumSamples(); ++i)
        ir.setSample (0, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-0.3f * (float) (i / high)));

    pv::SharedText name, refusal;
    pv::ConvolutionReverb ours;
    ours.reportTo (name, refusal);
    const auto ticket = ours.loadBuffer (std::move (ir), high, false, "Cathedral.wav");
    ours.prepare (high, 512);
    ours.waitUntilCurrent();
    EXPECT_EQ (ours.outcome (ticket), pv::ConvolutionReverb::Outcome::accepted);
    EXPECT_EQ (ours.currentLength(), longest);
    EXPECT_EQ (name.get(), "Cathedral.wav");
    EXPECT_EQ (refusal.get(), "Cathedral.wav cut to 7.5 s: at most 5760000 samples at 768 kHz");

    // It still rings to the cut, and fades out there rather than stopping.
    std::vector<float> l ((size_t) longest + 4096, 0.0f), r (l.size(), 0.0f);
    l[0] = r[0] = 1.0f;
    for (size_t pos = 0; pos < l.size(); pos += 512)
        ours.process (l.data() + pos, r.data() + pos, (int) std::min<size_t> (512, l.size() - pos));
    const size_t end = (size_t) longest;
    EXPECT_GT (rms (l.data() + end - 20000, 10000), 1.0e-5f);
    EXPECT_LT (std::abs (l[end - 1]), 1.0e-6f);
    EXPECT_LT (rms (l.data() + end, 4096), 1.0e-7f) << "nothing past the cut";

    ours.prepare (48000.0, 512);
    ours.waitUntilCurrent();
    EXPECT_EQ (ours.currentLength(), (longest + (int) (0.5 * high)) / 16);
    EXPECT_EQ (refusal.get(), "") << "at 48 kHz it plays whole";
}
