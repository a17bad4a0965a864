// The factory racks as LV2 presets of the shipped bundle, in real LV2 hosts:
// lilv's tools list them, and jalv (headless, on JACK's dummy driver) loads
// every one from its preset list.
#include "support/Artefacts.h"
#include "support/AudioFiles.h"
#include "support/Process.h"
#include "support/Signals.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace orlune::test;

namespace
{
const juce::String lv2Uri = "https://orlune.audio/plugins/fx";

#ifdef ORLUNE_FACTORY_CHAINS
const juce::File factoryChains (ORLUNE_FACTORY_CHAINS);
#else
const juce::File factoryChains;
#endif

// The racks the build made, by name (the chain files' names).
juce::StringArray rackNames()
{
    juce::StringArray names;
    for (const auto& f : factoryChains.findChildFiles (juce::File::findFiles, false, "*.pvchain"))
        names.add (f.getFileNameWithoutExtension());
    names.sort (true);
    return names;
}

juce::String presetUri (const juce::String& name)
{
    return lv2Uri + ":factory-" + name.toLowerCase().replaceCharacters (" ", "-");
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

TEST (Lv2FactoryPresets, Lv2InfoListsTheRacksAndNothingElseAsThePluginsPresets)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("lv2info") || !programExists ("lv2ls"))
        GTEST_SKIP() << "lv2info is not installed (package lilv-utils)";
    const auto names = rackNames();
    ASSERT_EQ (names.size(), 12);
    const auto env = "LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " ";
    EXPECT_TRUE (runCommand (env + "lv2ls").output.contains (lv2Uri));
    const auto info = runCommand (env + "lv2info " + lv2Uri);
    ASSERT_EQ (info.exitCode, 0) << info.output;
    // The list runs from "Presets:" to the first blank line; every entry is
    // a rack (no nameless program preset of JUCE's among them).
    const auto presets =
        info.output.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    juce::StringArray listed;
    listed.addLines (presets);
    listed.remove (0); // the rest of the "Presets:" line
    listed.trim();     // a nameless preset's line stays, as an empty entry
    listed.sort (true);
    EXPECT_EQ (listed, names) << presets;
}

TEST (Lv2FactoryPresets, JalvListsAndLoadsEveryOneAndPlaysTheLastLoaded)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (jalvScript);
    for (auto tool : { "jackd", "jalv", "jack_capture", "sndfile-jackplay", "soxi" })
        if (!programExists (tool))
            GTEST_SKIP() << tool << " is not installed (packages jackd2 jalv jack-capture sndfile-tools sox)";

    const auto tmp = makeTempFolder ("orlune-jalv-presets");
    // Left: a low, a voice-band and a high tone; right silent. The rack
    // loaded last, Telephone, band-limits and sums to mono.
    const int n = 96000;
    juce::AudioBuffer<float> in (2, n);
    in.clear();
    for (auto [hz, amp] : { std::pair { 100.0, 0.2f }, { 1500.0, 0.2f }, { 9000.0, 0.2f } })
    {
        const auto s = sine (hz, 48000.0, n, amp);
        in.addFrom (0, 0, s.data(), n);
    }
    writeWav (tmp.getChildFile ("in.wav"), in);

    juce::StringArray commands { "presets" };
    auto names = rackNames();
    ASSERT_EQ (names.size(), 12);
    names.removeString ("Telephone");
    names.add ("Telephone");
    for (const auto& name : names)
        commands.add ("preset " + presetUri (name));

    const auto out = tmp.getChildFile ("out.wav"), work = tmp.getChildFile ("work");
    const auto r = runCommand ("JALV_COMMANDS=" + shellQuote (commands.joinIntoString ("\n")) + " LV2_PATH=" +
                                   shellQuote (artefacts::lv2Dir) + " " + shellQuote (artefacts::jalvScript) + " " +
                                   lv2Uri + " " + shellQuote (tmp.getChildFile ("in.wav").getFullPathName()) + " " +
                                   shellQuote (out.getFullPathName()) + " '' " + shellQuote (work.getFullPathName()),
                               420000);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto log = work.getChildFile ("jalv.log").loadFileAsString();
    for (const auto& name : names)
        EXPECT_TRUE (log.contains (presetUri (name) + " (" + name + ")")) << "jalv does not list " << name << ":\n"
                                                                          << log;
    EXPECT_FALSE (log.containsIgnoreCase ("failed")) << log;

    const auto played = readAudio (out);
    ASSERT_EQ (played.getNumChannels(), 2);
    ASSERT_GT (played.getNumSamples(), n);
    const float* l = played.getReadPointer (0);
    const float* rr = played.getReadPointer (1);
    // The capture starts at no fixed offset: the tones' second, wherever it lies.
    int loudest = 0;
    float best = 0.0f;
    for (int start = 0; start + 48000 <= played.getNumSamples(); start += 4800)
        if (const float level = rms (l + start, 48000); level > best)
            best = level, loudest = start;
    ASSERT_GT (best, 0.01f) << "nothing came through";
    std::vector<float> difference (48000);
    for (int i = 0; i < 48000; ++i)
        difference[(size_t) i] = l[loudest + i] - rr[loudest + i];
    EXPECT_LT (toDb (rms (difference.data(), 48000)) - toDb (best), -60.0f) << "not mono: Telephone was not loaded";
    const float voice = toneAmplitude (l + loudest, 48000, 1500.0, 48000.0);
    EXPECT_LT (toDb (toneAmplitude (l + loudest, 48000, 100.0, 48000.0)) - toDb (voice), -20.0f);
    EXPECT_LT (toDb (toneAmplitude (l + loudest, 48000, 9000.0, 48000.0)) - toDb (voice), -20.0f);

    if (!juce::SystemStats::getEnvironmentVariable ("ORLUNE_KEEP_TEST_FILES", {}).isNotEmpty())
        tmp.deleteRecursively();
}
