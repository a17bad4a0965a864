// The shipped LV2 in Ardour 7, headless (ardour7-lua on the Dummy backend):
// a rack from an LV2 preset, an export, the session saved, reopened in a
// second run and exported again.
#include "FxPlugin/PluginProcessor.h"
#include "support/Process.h"
#include "support/TempFolder.h"

#include "support/Artefacts.h"
#include "support/AudioFiles.h"
#include "support/RackState.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

using namespace orlune::test;

namespace
{
const char* const lv2Uri = "https://orlune.audio/plugins/fx";
const char* const presetLabel = "Orlune Test Rack";
// Our own export preset: Ardour's stock WAV preset is 16-bit with shaped
// dither, which would blur the comparison of two exports.
const char* const exportPresetId = "5d0c3d2e-4f1a-4b7e-9c61-0a7e2f1b9d33";
// Ardour's "BWAV 32float Export" format (no dither, no normalising).
const char* const floatFormatId = "20b4ab09-6452-4cb3-bd66-b921cdbd2942";

// An LV2 preset bundle holding the rack as JUCE's LV2 wrapper stores it.
void writePresetBundle (const juce::File& bundle)
{
    bundle.createDirectory();
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
    bundle.getChildFile ("manifest.ttl")
        .replaceWithText (prefixes + "<rack.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri +
                          "> ;\n\trdfs:seeAlso <rack.ttl> .\n");
    bundle.getChildFile ("rack.ttl")
        .replaceWithText (prefixes + "<> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri + "> ;\n\trdfs:label \"" +
                          presetLabel + "\" ;\n\tstate:state [\n\t\t<" + lv2Uri + ":StateString> \"" +
                          neutralRackStateBase64() + "\"\n\t] .\n");
}

void writeExportPreset (const juce::File& home)
{
    const auto dir = home.getChildFile (".config/ardour7/export");
    dir.createDirectory();
    dir.getChildFile ("orlune-float.preset")
        .replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"") +
                          exportPresetId + "\" name=\"Orlune tests: float WAV\">\n  <ExportFormat id=\"" +
                          floatFormatId +
                          "\"/>\n  <ExportFilename>\n    <Folder relative=\"1\" path=\"export\"/>\n"
                          "    <Field name=\"timespan\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n");
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    return readAudio (file);
}

// The level of the export's second half, once everything has settled.
float settledRms (const juce::AudioBuffer<float>& audio, int channel)
{
    const int half = audio.getNumSamples() / 2;
    return audio.getRMSLevel (channel, half, audio.getNumSamples() - half);
}

struct ArdourRun
{
    int exitCode = -1;
    juce::String output;
};

// One ardour7-lua run of tests/hosts/ardour-render.lua, once: a run that died
// fails the test, whether or not its files were complete. (Ardour 7.3 used to
// abort after a quarter of the exports with this plug-in on the track, when
// its LV2 still listed the sidechain as two more input ports than the track
// has channels; scripts/host-soak counts such aborts over many runs.)
ArdourRun runArdour (const juce::String& mode, const juce::File& session, const juce::String& lv2Path,
                     const juce::File& home, const juce::File& expectedFile, const juce::String& preset = presetLabel,
                     const juce::String& device = "Sine Wave")
{
    const auto command =
        "cd " + shellQuote (home.getFullPathName()) + " && HOME=" + shellQuote (home.getFullPathName()) +
        " LV2_PATH=" + shellQuote (lv2Path) + " MODE=" + mode + " SESS=" + shellQuote (session.getFullPathName()) +
        " PID=" + lv2Uri + " PRESET=" + shellQuote (preset) + " DEVICE=" + shellQuote (device) +
        " EXPORT_PRESET=" + exportPresetId + " ardour7-lua " + shellQuote (orlune::test::artefacts::ardourScript);
    if (mode != "reopened")
        session.deleteRecursively();
    expectedFile.deleteFile();
    const auto r = runCommand (command, 120000);
    return { r.exitCode, "--- ardour7-lua " + mode + ", exit " + juce::String (r.exitCode) + "\n" + r.output };
}
} // namespace

TEST (ArdourHost, RestoresARackFromAPresetAndFromItsSavedSession)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (ardourScript);
    if (!programExists ("ardour7-lua"))
        GTEST_SKIP() << "ardour7-lua is not installed (package ardour)";

    const auto tmp = makeTempFolder ("orlune-ardour");
    const auto home = tmp.getChildFile ("home");
    home.createDirectory();
    writeExportPreset (home);
    const auto presets = tmp.getChildFile ("presets");
    presets.createDirectory();
    writePresetBundle (presets.getChildFile ("orlune-test.lv2"));
    const juce::String withPreset = juce::String (orlune::test::artefacts::lv2Dir) + ":" + presets.getFullPathName();

    const auto drySession = tmp.getChildFile ("dry"), session = tmp.getChildFile ("session");
    const auto dryFile = drySession.getChildFile ("export/dry.wav");
    const auto rackFile = session.getChildFile ("export/rack.wav");
    const auto reopenedFile = session.getChildFile ("export/reopened.wav");

    const auto dry = runArdour ("dry", drySession, withPreset, home, dryFile);
    ASSERT_EQ (dry.exitCode, 0) << dry.output;
    ASSERT_TRUE (dryFile.existsAsFile()) << dry.output;
    const auto rack = runArdour ("rack", session, withPreset, home, rackFile);
    ASSERT_EQ (rack.exitCode, 0) << rack.output;
    ASSERT_TRUE (rackFile.existsAsFile()) << rack.output;
    ASSERT_TRUE (rack.output.contains ("saved")) << rack.output;
    // Without the preset on the path: what comes back is the session's own copy.
    const auto reopened = runArdour ("reopened", session, orlune::test::artefacts::lv2Dir, home, reopenedFile);
    ASSERT_EQ (reopened.exitCode, 0) << reopened.output;
    ASSERT_TRUE (reopenedFile.existsAsFile()) << reopened.output;
    EXPECT_TRUE (reopened.output.contains ("restored: Orlune FX, active: true")) << reopened.output;

    const auto dryAudio = readWav (dryFile), rackAudio = readWav (rackFile), reopenedAudio = readWav (reopenedFile);
    for (const auto* a : { &dryAudio, &rackAudio, &reopenedAudio })
    {
        ASSERT_EQ (a->getNumChannels(), 2);
        ASSERT_EQ (a->getNumSamples(), 96000);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        const float dryLevel = settledRms (dryAudio, ch);
        ASSERT_GT (dryLevel, 0.01f) << "the Dummy backend's sine did not come through";
        // A new instance would add Delay and Reverb; this rack is the dry sine 6 dB down.
        const float rackDb = juce::Decibels::gainToDecibels (settledRms (rackAudio, ch) / dryLevel);
        EXPECT_NEAR (rackDb, -6.0f, 0.1f) << "channel " << ch;
        const float reopenedDb = juce::Decibels::gainToDecibels (settledRms (reopenedAudio, ch) / dryLevel);
        EXPECT_NEAR (reopenedDb, rackDb, 0.05f) << "channel " << ch;
    }

    if (!juce::SystemStats::getEnvironmentVariable ("ORLUNE_KEEP_TEST_FILES", {}).isNotEmpty())
        tmp.deleteRecursively();
}

namespace
{
// Mean power (dB) of a channel's second half in a band, from averaged
// Hann-windowed FFT frames.
float bandPowerDb (const juce::AudioBuffer<float>& audio, int channel, double lowHz, double highHz)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> frame (2 * size);
    double sum = 0.0;
    int bins = 0;
    for (int start = audio.getNumSamples() / 2; start + size <= audio.getNumSamples(); start += size)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy_n (audio.getReadPointer (channel, start), size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * 48000.0 / size;
            if (hz >= lowHz && hz < highHz)
            {
                sum += (double) frame[(size_t) k] * frame[(size_t) k];
                ++bins;
            }
        }
    }
    return (float) (10.0 * std::log10 (std::max (1.0e-30, sum / std::max (1, bins))));
}
} // namespace

// A factory preset from the plug-in's own bundle, picked by its label the way
// Ardour's preset menu does: "Telephone" band-limits white noise.
TEST (ArdourHost, RendersAFactoryPresetFromTheBundleWithItsEffect)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (ardourScript);
    if (!programExists ("ardour7-lua"))
        GTEST_SKIP() << "ardour7-lua is not installed (package ardour)";

    const auto tmp = makeTempFolder ("orlune-ardour-factory");
    const auto home = tmp.getChildFile ("home");
    home.createDirectory();
    writeExportPreset (home);
    const auto drySession = tmp.getChildFile ("dry"), session = tmp.getChildFile ("session");
    const auto dryFile = drySession.getChildFile ("export/dry.wav");
    const auto rackFile = session.getChildFile ("export/rack.wav");
    const juce::String noise = "Uniform White Noise";
    const auto dry = runArdour ("dry", drySession, orlune::test::artefacts::lv2Dir, home, dryFile, "Telephone", noise);
    ASSERT_EQ (dry.exitCode, 0) << dry.output;
    ASSERT_TRUE (dryFile.existsAsFile()) << dry.output;
    const auto rack = runArdour ("rack", session, orlune::test::artefacts::lv2Dir, home, rackFile, "Telephone", noise);
    ASSERT_EQ (rack.exitCode, 0) << rack.output;
    ASSERT_TRUE (rackFile.existsAsFile()) << rack.output;

    const auto dryAudio = readWav (dryFile), rackAudio = readWav (rackFile);
    ASSERT_EQ (rackAudio.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Each band against the voice band, through the preset and without it.
        auto shaped = [&] (double lo, double hi)
        {
            return (bandPowerDb (rackAudio, ch, lo, hi) - bandPowerDb (rackAudio, ch, 1000.0, 2000.0)) -
                   (bandPowerDb (dryAudio, ch, lo, hi) - bandPowerDb (dryAudio, ch, 1000.0, 2000.0));
        };
        EXPECT_LT (shaped (40.0, 150.0), -20.0f) << "channel " << ch << ": the lows are not cut";
        EXPECT_LT (shaped (8000.0, 16000.0), -20.0f) << "channel " << ch << ": the highs are not cut";
    }
    if (!juce::SystemStats::getEnvironmentVariable ("ORLUNE_KEEP_TEST_FILES", {}).isNotEmpty())
        tmp.deleteRecursively();
}
