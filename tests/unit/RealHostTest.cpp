// The shipped bundles in real hosts: the LV2 in jalv on JACK's dummy driver,
// the VST3 in our own host on JUCE's hosting classes.
#include "FxPlugin/PluginProcessor.h"
#include "support/Artefacts.h"
#include "support/Process.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace orlune::test;

namespace
{
const char* const lv2Uri = "https://orlune.audio/plugins/fx";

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
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sr, 2, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, n);
    return file;
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return audio;
}

float rmsOver (const juce::AudioBuffer<float>& b, int ch, int start, int n)
{
    return b.getRMSLevel (ch, start, juce::jmin (n, b.getNumSamples() - start));
}

// A neutral rack at -6 dB output: Delay and Reverb (on in a new instance)
// switched off, so the output is the input times the output gain.
juce::String neutralRackStateBase64()
{
    PulsanvexFxProcessor proc;
    for (auto [id, v] : { std::pair { "fxM_dly_on", 0.0f }, { "fxM_rev_on", 0.0f }, { "output", -6.0f } })
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    return state.toBase64Encoding();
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
} // namespace

TEST (Lv2Bundle, PublishesAllParametersAsPatchParametersInItsTurtle)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    const auto ttl = juce::File (artefacts::lv2Dir).getChildFile ("OrluneFX.lv2/dsp.ttl").loadFileAsString();
    ASSERT_TRUE (ttl.isNotEmpty());
    const auto& reg = pv::Registry::fxOnly();
    int count = 0;
    for (int pos = ttl.indexOf ("a lv2:Parameter"); pos >= 0; pos = ttl.indexOf (pos + 1, "a lv2:Parameter"))
        ++count;
    EXPECT_EQ (count, 61);
    for (const auto& d : reg.defs)
        EXPECT_TRUE (ttl.contains ("plug:" + d.id + "\n\ta lv2:Parameter ;\n\trdfs:label \"" + d.name + "\"")) << d.id;
    EXPECT_TRUE (
        ttl.contains ("plug:fxM_util_hp\n\ta lv2:Parameter ;\n\trdfs:label \"Utility High-Pass\" ;\n"
                      "\trdfs:range atom:Float ;\n\tlv2:default 20 ;\n\tlv2:minimum 20 ;\n\tlv2:maximum 2000 ."));
}

TEST (Lv2Bundle, IsListedByLv2InfoWithStereoPortsAndTheSidechain)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("lv2info"))
        GTEST_SKIP() << "lv2info is not installed (package lilv-utils)";
    const auto r = runCommand ("LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " lv2info " + lv2Uri);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("Name:              Orlune FX"));
    for (auto sym : { "audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (r.output.contains (juce::String ("Symbol:      ") + sym)) << sym;
}

TEST (Lv2Bundle, ProcessesAudioInJalvWithARackRestoredFromState)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (jalvScript);
    for (auto tool : { "jackd", "jalv", "jack_capture", "sndfile-jackplay", "soxi" })
        if (!programExists (tool))
            GTEST_SKIP() << tool << " is not installed (packages jackd2 jalv jack-capture sndfile-tools sox)";

    TempDir tmp;
    const auto in = writeSineWav (tmp.dir.getChildFile ("in.wav"), 3.0);
    const auto stateDir = tmp.dir.getChildFile ("state");
    stateDir.createDirectory();
    stateDir.getChildFile ("manifest.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                          "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" +
                          juce::String (lv2Uri) + "> ;\n\trdfs:seeAlso <state.ttl> .\n");
    stateDir.getChildFile ("state.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "<> a pset:Preset ;\n\tlv2:appliesTo <" +
                          juce::String (lv2Uri) + "> ;\n\tstate:state [\n\t\t<" + lv2Uri + ":StateString> \"" +
                          neutralRackStateBase64() + "\"\n\t] .\n");

    const auto out = tmp.dir.getChildFile ("out.wav");
    const auto r = runCommand ("LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " " + shellQuote (artefacts::jalvScript) +
                               " " + lv2Uri + " " + shellQuote (in.getFullPathName()) + " " +
                               shellQuote (out.getFullPathName()) + " " + shellQuote (stateDir.getFullPathName()) +
                               " " + shellQuote (tmp.dir.getChildFile ("logs").getFullPathName()));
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
