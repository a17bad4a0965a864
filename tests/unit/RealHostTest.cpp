// The shipped bundles in real hosts: the LV2 in jalv on JACK's dummy driver,
// the VST3 in our own host on JUCE's hosting classes.
#include "FxChain/ModuleOrder.h"
#include "FxPlugin/PluginProcessor.h"
#include "support/Artefacts.h"
#include "support/AudioFiles.h"
#include "support/Process.h"
#include "support/RackState.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace orlune::test;

namespace
{
const char* const lv2Uri = "https://orlune.audio/plugins/fx";

juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, bits, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

juce::File writeSineWav (const juce::File& file, double seconds)
{
    const double sr = 48000.0;
    const int n = (int) (seconds * sr);
    juce::AudioBuffer<float> audio (2, n);
    for (int i = 0; i < n; ++i)
    {
        audio.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sr));
        audio.setSample (1, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 660.0 * i / sr));
    }
    return writeWav (file, audio, 24);
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    return readAudio (file);
}

float rmsOver (const juce::AudioBuffer<float>& b, int ch, int start, int n)
{
    return b.getRMSLevel (ch, start, juce::jmin (n, b.getNumSamples() - start));
}

// A state folder for jalv -l: the plug-in's state blob as JUCE's LV2 wrapper
// stores it, base64 in its one state property.
juce::File writeStateFolder (const juce::File& dir, const juce::String& stateBase64)
{
    dir.createDirectory();
    dir.getChildFile ("manifest.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                          "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" +
                          juce::String (lv2Uri) + "> ;\n\trdfs:seeAlso <state.ttl> .\n");
    dir.getChildFile ("state.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "<> a pset:Preset ;\n\tlv2:appliesTo <" +
                          juce::String (lv2Uri) + "> ;\n\tstate:state [\n\t\t<" + lv2Uri + ":StateString> \"" +
                          stateBase64 + "\"\n\t] .\n");
    return dir;
}

ProcessResult renderInJalv (const juce::File& in, const juce::File& out, const juce::File& stateDir,
                            const juce::File& logs)
{
    // The script may first wait up to 5 minutes for another JACK session.
    return runCommand ("LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " " + shellQuote (artefacts::jalvScript) + " " +
                           lv2Uri + " " + shellQuote (in.getFullPathName()) + " " + shellQuote (out.getFullPathName()) +
                           " " + shellQuote (stateDir.getFullPathName()) + " " + shellQuote (logs.getFullPathName()),
                       420000);
}

bool jalvToolsMissing (juce::String& which)
{
    for (auto tool : { "jackd", "jalv", "jack_capture", "sndfile-jackplay", "soxi" })
        if (!programExists (tool))
        {
            which = tool;
            return true;
        }
    return false;
}

struct TempDir
{
    juce::File dir = orlune::test::makeTempFolder ("orlune-hosts");
    ~TempDir()
    {
        if (!juce::SystemStats::getEnvironmentVariable ("ORLUNE_KEEP_TEST_FILES", {}).isNotEmpty())
            dir.deleteRecursively();
    }
};
// jalv on JACK, with the tools that feed and capture it.
class Lv2Bundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORLUNE_SKIP_WITHOUT (lv2Dir);
        ORLUNE_SKIP_WITHOUT (jalvScript);
        juce::String missing;
        if (jalvToolsMissing (missing))
            GTEST_SKIP() << missing << " is not installed (packages jackd2 jalv jack-capture sndfile-tools sox)";
    }
};

} // namespace

TEST_F (Lv2Bundle, ProcessesAudioInJalvWithARackRestoredFromState)
{
    TempDir tmp;
    const auto in = writeSineWav (tmp.dir.getChildFile ("in.wav"), 3.0);
    const auto stateDir = writeStateFolder (tmp.dir.getChildFile ("state"), neutralRackStateBase64());
    const auto out = tmp.dir.getChildFile ("out.wav");
    const auto r = renderInJalv (in, out, stateDir, tmp.dir.getChildFile ("logs"));
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto audio = readWav (out);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_GT (audio.getNumSamples(), 48000 * 2);
    // Somewhere in the capture sits the 3 s tone; find its loudest second.
    float bestL = 0.0f, bestR = 0.0f;
    for (int start = 0; start + 48000 <= audio.getNumSamples(); start += 4800)
    {
        bestL = juce::jmax (bestL, rmsOver (audio, 0, start, 48000));
        bestR = juce::jmax (bestR, rmsOver (audio, 1, start, 48000));
    }
    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    EXPECT_NEAR (bestL, 0.5f / std::sqrt (2.0f) * gain, 0.01f);
    EXPECT_NEAR (bestR, 0.25f / std::sqrt (2.0f) * gain, 0.005f);
}

namespace
{
// 1 s of silence (the player starts before it is connected, so it may lose
// some of that), then 2 s of two tones and noise in three loudness steps,
// which the compressor follows, then a short silence.
juce::AudioBuffer<float> rackTestSignal()
{
    const double sr = 48000.0;
    const int lead = 48000, body = 96000, trail = 12000;
    juce::AudioBuffer<float> audio (2, lead + body + trail);
    audio.clear();
    juce::Random noise (7);
    for (int i = 0; i < body; ++i)
    {
        const double t = i / sr;
        const float level = t < 0.5 ? 0.9f : t < 1.0 ? 0.15f : 0.5f;
        const float n = 0.1f * (noise.nextFloat() * 2.0f - 1.0f);
        const double w = juce::MathConstants<double>::twoPi * t;
        audio.setSample (0, lead + i, level * (float) (0.7 * std::sin (w * 220.0) + 0.3 * std::sin (w * 1370.0)) + n);
        audio.setSample (1, lead + i, level * (float) (0.6 * std::sin (w * 330.0) + 0.4 * std::sin (w * 2900.0)) - n);
    }
    return audio;
}

int firstSound (const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > 1.0e-3f || std::abs (b.getSample (1, i)) > 1.0e-3f)
            return i;
    return -1;
}

// The largest difference between the reference and the capture shifted by
// offset, over the reference's whole length; the part of the reference the
// capture does not hold counts against it.
float worstDifference (const juce::AudioBuffer<float>& ref, const juce::AudioBuffer<float>& cap, int offset)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ref.getNumSamples(); ++i)
        {
            const int j = i + offset;
            const float c = j >= 0 && j < cap.getNumSamples() ? cap.getSample (ch, j) : 0.0f;
            worst = juce::jmax (worst, std::abs (c - ref.getSample (ch, i)));
        }
    return worst;
}

struct SavedRack
{
    juce::MemoryBlock state;
    juce::File chainFile;
};

// The rack as a host's state and as a chain file for orlune-render.
SavedRack saveRack (PulsanvexFxProcessor& rack, std::initializer_list<std::pair<const char*, float>> settings,
                    const juce::File& dir)
{
    for (auto [id, v] : settings)
    {
        auto* p = rack.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    SavedRack saved;
    rack.getStateInformation (saved.state);
    saved.chainFile = dir.getChildFile ("rack.pvchain");
    EXPECT_TRUE (rack.saveChainFile (saved.chainFile));
    return saved;
}

// JACK's capture starts at no fixed point before the playback: aligned on the
// first sound, then on the best match a few samples around it, the largest
// difference and the capture's offset.
std::pair<float, int> alignedDifference (const juce::AudioBuffer<float>& expected,
                                         const juce::AudioBuffer<float>& captured)
{
    const int startRef = firstSound (expected), startCap = firstSound (captured);
    EXPECT_GE (startRef, 0);
    EXPECT_GE (startCap, 0) << "the capture is silent";
    if (startRef < 0 || startCap < 0)
        return { 1.0f, 0 };
    int offset = startCap - startRef;
    float best = worstDifference (expected, captured, offset);
    for (int d = -16; d <= 16; ++d)
        if (const float w = worstDifference (expected, captured, startCap - startRef + d); w < best)
        {
            best = w;
            offset = startCap - startRef + d;
        }
    return { best, offset };
}
} // namespace

// The modules that need no transport (jalv's stays stopped, orlune-render's
// plays), in an order of their own, from one saved rack: jalv on JACK in
// 512-sample cycles against orlune-render in 512-sample blocks.
TEST_F (Lv2Bundle, RendersARackInJalvSampleForSampleAsOrluneRenderDoes)
{
    TempDir tmp;
    PulsanvexFxProcessor rack;
    // EQ, Distortion, Compressor, the idle modules, Utility.
    rack.chain.order.store (pv::packOrder ({ 6, 0, 7, 1, 2, 3, 4, 5, 8 }));
    const auto [state, chainFile] =
        saveRack (rack, { { "fxM_dly_on", 0.0f },        { "fxM_rev_on", 0.0f },     { "fxM_dist_on", 1.0f },
                          { "fxM_dist_mode", 1.0f },     { "fxM_dist_drive", 0.6f }, { "fxM_dist_tone", 0.5f },
                          { "fxM_eq_on", 1.0f },         { "fxM_eq_low", 4.0f },     { "fxM_eq_mid", -5.0f },
                          { "fxM_eq_midf", 2500.0f },    { "fxM_eq_high", 3.0f },    { "fxM_comp_on", 1.0f },
                          { "fxM_comp_thresh", -24.0f }, { "fxM_comp_ratio", 6.0f }, { "fxM_comp_atk", 2.0f },
                          { "fxM_util_on", 1.0f },       { "fxM_util_width", 1.5f }, { "fxM_util_hp", 80.0f },
                          { "fxM_util_gain", -2.0f },    { "output", -3.0f } },
                  tmp.dir);

    // Float in and out, so neither path rounds a sample.
    const auto in = writeWav (tmp.dir.getChildFile ("in.wav"), rackTestSignal(), 32);
    const auto ref = tmp.dir.getChildFile ("orlune-render.wav");
    const auto rendered = runCommand (shellQuote (ORLUNE_RENDER_BIN) + " --chain " +
                                      shellQuote (chainFile.getFullPathName()) + " --block 512 --tail 0 " +
                                      shellQuote (in.getFullPathName()) + " " + shellQuote (ref.getFullPathName()));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto out = tmp.dir.getChildFile ("jalv.wav");
    const auto r = renderInJalv (in, out, writeStateFolder (tmp.dir.getChildFile ("state"), state.toBase64Encoding()),
                                 tmp.dir.getChildFile ("logs"));
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto expected = readWav (ref);
    const auto captured = readWav (out);
    ASSERT_EQ (captured.getNumChannels(), 2);
    // The rack changes the sound a lot; the comparison below is no bypass.
    const auto dry = readWav (in);
    ASSERT_GT (worstDifference (dry, expected, 0), 0.1f);

    const auto [best, offset] = alignedDifference (expected, captured);
    const int startRef = firstSound (expected);
    ASSERT_GE (offset + startRef + 96000, 0);
    ASSERT_LE (offset + startRef + 96000, captured.getNumSamples()) << "the capture ends before the signal does";
    EXPECT_LT (best, 1.0e-5f) << "offset " << offset;
}

// jalv connects the file's third and fourth channels to the sidechain ports:
// a Duck fed by kicks pumps a pad exactly as orlune-render does with
// --sidechain (JACK cycles and orlune-render blocks of 512 samples).
TEST_F (Lv2Bundle, DucksAPadFromItsSidechainInJalvAsOrluneRenderDoes)
{
    TempDir tmp;
    PulsanvexFxProcessor rack;
    const auto [state, chainFile] = saveRack (rack,
                                              { { "fxM_dly_on", 0.0f },
                                                { "fxM_rev_on", 0.0f },
                                                { "duck_on", 1.0f },
                                                { "duck_src", 0.0f },
                                                { "duck_amt", 0.8f },
                                                { "duck_rel", 0.2f } },
                                              tmp.dir);

    // 1 s of silence while the ports are connected, then 2 s of a pad and a
    // kick every half second, then a short silence.
    const int lead = 48000, body = 96000, trail = 12000;
    juce::AudioBuffer<float> all (4, lead + body + trail), pad (2, all.getNumSamples()), kicks (2, all.getNumSamples());
    all.clear();
    for (int i = 0; i < body; ++i)
    {
        const double t = i / 48000.0, w = juce::MathConstants<double>::twoPi * t;
        const float kick = (float) (0.9 * std::exp (-std::fmod (t, 0.5) * 30.0) * std::sin (w * 55.0));
        all.setSample (0, lead + i, 0.4f * (float) std::sin (w * 220.0));
        all.setSample (1, lead + i, 0.4f * (float) std::sin (w * 277.2));
        all.setSample (2, lead + i, kick);
        all.setSample (3, lead + i, kick);
    }
    for (int c = 0; c < 2; ++c)
    {
        pad.copyFrom (c, 0, all, c, 0, all.getNumSamples());
        kicks.copyFrom (c, 0, all, c + 2, 0, all.getNumSamples());
    }
    juce::WavAudioFormat wav;
    const auto in = tmp.dir.getChildFile ("in4.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (in);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 4, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (all, 0, all.getNumSamples());
    }
    const auto padFile = writeWav (tmp.dir.getChildFile ("pad.wav"), pad, 32);
    const auto kickFile = writeWav (tmp.dir.getChildFile ("kicks.wav"), kicks, 32);
    const auto ref = tmp.dir.getChildFile ("orlune-render.wav");
    const auto rendered =
        runCommand (shellQuote (ORLUNE_RENDER_BIN) + " --chain " + shellQuote (chainFile.getFullPathName()) +
                    " --block 512 --tail 0 --sidechain " + shellQuote (kickFile.getFullPathName()) + " " +
                    shellQuote (padFile.getFullPathName()) + " " + shellQuote (ref.getFullPathName()));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto out = tmp.dir.getChildFile ("jalv.wav");
    const auto r = renderInJalv (in, out, writeStateFolder (tmp.dir.getChildFile ("state"), state.toBase64Encoding()),
                                 tmp.dir.getChildFile ("logs"));
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto expected = readWav (ref);
    const auto captured = readWav (out);
    ASSERT_EQ (captured.getNumChannels(), 2);
    // Ducked: right after the second kick the pad is far below itself.
    ASSERT_LT (expected.getRMSLevel (0, lead + 24000 + 480, 2400), 0.5f * pad.getRMSLevel (0, lead, 2400));

    const auto [best, offset] = alignedDifference (expected, captured);
    EXPECT_LT (best, 1.0e-5f) << "offset " << offset;
}

TEST (Vst3Bundle, LoadsInAJuceHostListsParametersRoundTripsStateAndRenders)
{
    ORLUNE_SKIP_WITHOUT (hostBin);
    ORLUNE_SKIP_WITHOUT (vst3Bundle);
    TempDir tmp;
    const auto in = writeSineWav (tmp.dir.getChildFile ("in.wav"), 1.0);
    const auto out = tmp.dir.getChildFile ("out.wav");
    const auto r =
        runCommand (shellQuote (artefacts::hostBin) + " " + shellQuote (artefacts::vst3Bundle) +
                    " --list --state-roundtrip --set 'Delay On=0' --set 'Reverb On=0' --set Output=-6" + " --render " +
                    shellQuote (in.getFullPathName()) + " " + shellQuote (out.getFullPathName()));
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("loaded: Orlune FX (VST3)"));
    EXPECT_TRUE (r.output.contains ("inputs: 2, outputs: 2, tail: 10 s"));
    EXPECT_TRUE (r.output.contains ("state round trip:"));
    const auto& reg = pv::Registry::fxOnly();
    for (size_t i = 0; i < reg.defs.size(); ++i)
        EXPECT_TRUE (r.output.contains ("\n" + juce::String ((int) i) + "\t") &&
                     r.output.contains ("\t" + reg.defs[i].name + "\t"))
            << reg.defs[i].id;

    const auto inAudio = readWav (in);
    const auto outAudio = readWav (out);
    ASSERT_EQ (outAudio.getNumSamples(), inAudio.getNumSamples());
    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < inAudio.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (outAudio.getSample (ch, i) - inAudio.getSample (ch, i) * gain));
    EXPECT_LT (worst, 1.0e-6f);
}
