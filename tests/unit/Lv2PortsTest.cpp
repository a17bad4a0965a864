// The shipped LV2 as LV2 hosts read it: one control port per parameter, what
// lv2info (lilv) reports about it, lilv's own offline host lv2apply, which
// offers no features and sets the control ports from its command line, and
// the song position told the ways Ardour and jalv tell it.
#include "FxPlugin/PluginProcessor.h"
#include "support/Artefacts.h"
#include "support/AudioFiles.h"
#include "support/Process.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

using namespace orlune::test;

namespace
{
const char* const lv2Uri = "https://orlune.audio/plugins/fx";

// lv2info's description of one port: its "Key: value" lines, a value that
// runs over several lines joined with spaces.
using PortInfo = std::map<juce::String, juce::String>;

std::map<juce::String, PortInfo> portsBySymbol (const juce::String& lv2infoOutput)
{
    std::map<juce::String, PortInfo> ports;
    PortInfo current;
    juce::String key;
    const auto flush = [&]
    {
        if (current.count ("Symbol") != 0)
            ports[current["Symbol"]] = current;
        current.clear();
    };
    for (const auto& raw : juce::StringArray::fromLines (lv2infoOutput))
    {
        const auto line = raw.trim();
        if (line.startsWith ("Port ") && line.endsWithChar (':'))
        {
            flush();
            continue;
        }
        if (line.isEmpty())
            continue;
        if (const int colon = line.indexOfChar (':'); colon > 0 && !line.startsWith ("http"))
        {
            key = line.substring (0, colon);
            current[key] = line.substring (colon + 1).trim();
        }
        else if (key.isNotEmpty())
        {
            current[key] << " " << line;
        }
    }
    flush();
    return ports;
}

juce::String lv2info()
{
    return runCommand ("LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " lv2info " + lv2Uri).output;
}

bool has (const PortInfo& port, const juce::String& key, const juce::String& text)
{
    const auto it = port.find (key);
    return it != port.end() && it->second.contains (text);
}

juce::File writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), 48000.0, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// A pad (two sustained tones) on channels 0 and 1 and a kick every half
// second on channels 2 and 3, 2 s in all.
juce::AudioBuffer<float> padAndKicks()
{
    const double sr = 48000.0;
    const int n = 96000;
    juce::AudioBuffer<float> audio (4, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        const double w = juce::MathConstants<double>::twoPi * t;
        audio.setSample (0, i, 0.4f * (float) std::sin (w * 220.0));
        audio.setSample (1, i, 0.4f * (float) std::sin (w * 277.2));
        const double sinceKick = std::fmod (t, 0.5);
        const float kick = (float) (0.9 * std::exp (-sinceKick * 30.0) * std::sin (w * 55.0));
        audio.setSample (2, i, kick);
        audio.setSample (3, i, kick);
    }
    return audio;
}

juce::AudioBuffer<float> channels (const juce::AudioBuffer<float>& from, int first, int count)
{
    juce::AudioBuffer<float> out (count, from.getNumSamples());
    for (int c = 0; c < count; ++c)
        out.copyFrom (c, 0, from, first + c, 0, from.getNumSamples());
    return out;
}

float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst =
                juce::jmax (worst, std::abs (a.getSample (c, i) - (i < b.getNumSamples() ? b.getSample (c, i) : 0.0f)));
    return worst;
}
} // namespace

TEST (Lv2Ports, EveryParameterIsAControlPortWithItsRangeANewInstancesValueAndItsKind)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("lv2info"))
        GTEST_SKIP() << "lv2info is not installed (package lilv-utils)";
    const auto ports = portsBySymbol (lv2info());
    PulsanvexFxProcessor fresh;
    int controls = 0;
    for (auto* p : fresh.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        const auto it = ports.find (id);
        ASSERT_NE (it, ports.end()) << id << " has no port";
        const auto& port = it->second;
        ++controls;
        EXPECT_TRUE (has (port, "Type", "lv2core#ControlPort") && has (port, "Type", "lv2core#InputPort")) << id;
        EXPECT_EQ (port.at ("Name"), p->getName (1024)) << id;
        const auto& range = ranged->getNormalisableRange();
        EXPECT_NEAR (port.at ("Minimum").getFloatValue(), range.start, 1.0e-4f * (1.0f + std::abs (range.start))) << id;
        EXPECT_NEAR (port.at ("Maximum").getFloatValue(), range.end, 1.0e-4f * (1.0f + std::abs (range.end))) << id;
        const float now = ranged->convertFrom0to1 (ranged->getValue());
        EXPECT_NEAR (port.at ("Default").getFloatValue(), now, 1.0e-4f * (1.0f + std::abs (now))) << id;
        if (p->isBoolean())
            EXPECT_TRUE (has (port, "Properties", "lv2core#toggled")) << id;
        else if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
            EXPECT_TRUE (has (port, "Properties", "lv2core#enumeration") && has (port, "Properties", "lv2core#integer"))
                << id;
        else
            EXPECT_EQ (port.count ("Properties"), 0u) << id;
    }
    EXPECT_EQ (controls, 61);
    // A host's reset goes back to what a new instance has: Delay and Reverb on.
    EXPECT_EQ (ports.at ("fxM_dly_on").at ("Default").getFloatValue(), 1.0f);
    EXPECT_EQ (ports.at ("fxM_rev_on").at ("Default").getFloatValue(), 1.0f);
    EXPECT_EQ (ports.at ("fxM_dist_on").at ("Default").getFloatValue(), 0.0f);
}

TEST (Lv2Ports, TheChoicesLabelsAreScalePointsOfTheirPorts)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    const auto ttl = juce::File (artefacts::lv2Dir).getChildFile ("OrluneFX.lv2/dsp.ttl").loadFileAsString();
    ASSERT_TRUE (ttl.isNotEmpty());
    const int at = ttl.indexOf ("lv2:symbol \"fxM_dist_mode\"");
    ASSERT_GE (at, 0);
    const auto port = ttl.substring (at, ttl.indexOf (at, "\t]"));
    EXPECT_TRUE (port.contains ("lv2:scalePoint [ rdfs:label \"Tube\" ; rdf:value 0 ] , [ rdfs:label \"Overdrive\" ; "
                                "rdf:value 1 ]"))
        << port;
}

TEST (Lv2Ports, TheSidechainAndTheAtomPortsAreOptionalAndTheSidechainIsMarkedAsOne)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("lv2info"))
        GTEST_SKIP() << "lv2info is not installed (package lilv-utils)";
    const auto ports = portsBySymbol (lv2info());
    for (auto sym : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
    {
        ASSERT_EQ (ports.count (sym), 1u) << sym;
        EXPECT_FALSE (has (ports.at (sym), "Properties", "connectionOptional")) << sym;
    }
    for (auto sym : { "audio_in_3", "audio_in_4" })
    {
        ASSERT_EQ (ports.count (sym), 1u) << sym;
        EXPECT_TRUE (has (ports.at (sym), "Properties", "lv2core#isSideChain")) << sym;
        EXPECT_TRUE (has (ports.at (sym), "Properties", "lv2core#connectionOptional")) << sym;
    }
    for (auto sym : { "in", "out" })
    {
        ASSERT_EQ (ports.count (sym), 1u) << sym;
        EXPECT_TRUE (has (ports.at (sym), "Properties", "lv2core#connectionOptional")) << sym;
    }
}

// lv2apply maps the file's four channels onto the four audio inputs, the
// last two being the sidechain, and sets each -c port; the Duck, fed by the
// kicks, must pump the pad exactly as orlune-render does with --sidechain.
TEST (Lv2Ports, Lv2applyRendersADuckedPadAsOrluneRenderDoesWithTheSidechain)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("lv2apply"))
        GTEST_SKIP() << "lv2apply is not installed (package lilv-utils)";
    const auto dir = makeTempFolder ("orlune-lv2apply");
    const auto all = padAndKicks();
    const auto in4 = writeFloatWav (dir.getChildFile ("in4.wav"), all);
    const auto pad = writeFloatWav (dir.getChildFile ("pad.wav"), channels (all, 0, 2));
    const auto kicks = writeFloatWav (dir.getChildFile ("kicks.wav"), channels (all, 2, 2));
    const std::pair<const char*, const char*> settings[] = {
        { "fxM_dly_on", "0" }, { "fxM_rev_on", "0" }, { "fxM_eq_on", "1" },  { "fxM_eq_low", "5" }, { "duck_on", "1" },
        { "duck_src", "0" },   { "duck_amt", "0.8" }, { "duck_rel", "0.2" }, { "output", "-2" },
    };
    juce::String ports, sets;
    for (const auto& [id, value] : settings)
    {
        ports << " -c " << id << " " << value;
        sets << " --set " << id << "=" << value;
    }
    const auto out = dir.getChildFile ("lv2apply.wav");
    const auto r = runCommand (
        "HOME=" + shellQuote (dir.getFullPathName()) + " LV2_PATH=" + shellQuote (artefacts::lv2Dir) + " lv2apply -i " +
        shellQuote (in4.getFullPathName()) + " -o " + shellQuote (out.getFullPathName()) + ports + " " + lv2Uri);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // lv2apply runs the plug-in one frame at a time.
    const auto ref = dir.getChildFile ("orlune-render.wav");
    const auto rendered = runCommand (shellQuote (ORLUNE_RENDER_BIN) + sets + " --block 1 --tail 0 --sidechain " +
                                      shellQuote (kicks.getFullPathName()) + " " + shellQuote (pad.getFullPathName()) +
                                      " " + shellQuote (ref.getFullPathName()));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    const auto expected = readAudio (ref);
    const auto got = readAudio (out);
    ASSERT_EQ (got.getNumChannels(), 2);
    ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
    // The kicks really duck the pad: right after a kick it is far below the
    // pad alone, and the two renders agree sample for sample.
    const float padLevel = channels (all, 0, 2).getRMSLevel (0, 48000, 2400);
    EXPECT_LT (got.getRMSLevel (0, 48000 + 480, 2400), 0.5f * padLevel);
    EXPECT_LT (worstDifference (expected, got), 1.0e-5f);
    dir.deleteRecursively();
}

// Motion's LFO on the volume (one bar) and Duck on every beat follow the song
// position. Whichever way the host tells it (Ardour: bar and beat in the bar
// in every cycle; jalv: one message when the transport starts; only the frame;
// time:beat), the LV2 must pump the pad as orlune-render does with its own
// transport rolling from the start at the same tempo.
TEST (Lv2Transport, MotionAndDuckFollowTheSongPositionHowEverTheHostTellsIt)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (lv2TransportHostBin);
    const auto dir = makeTempFolder ("orlune-lv2-transport");
    const auto pad = channels (padAndKicks(), 0, 2);
    const auto padWav = writeFloatWav (dir.getChildFile ("pad.wav"), pad);
    juce::MemoryOutputStream raw;
    for (int i = 0; i < pad.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            raw.writeFloat (pad.getSample (c, i));
    const auto padRaw = dir.getChildFile ("pad.f32");
    ASSERT_TRUE (padRaw.replaceWithData (raw.getData(), raw.getDataSize()));

    const std::pair<const char*, const char*> settings[] = {
        { "fxM_dly_on", "0" }, { "fxM_rev_on", "0" },  { "mod_src", "1" },
        { "mod_rate", "3" },   { "mod_target", "11" }, { "mod_depth", "1" },
        { "duck_on", "1" },    { "duck_src", "1" },    { "duck_amt", "0.8" },
    };
    juce::String ports, sets;
    for (const auto& [id, value] : settings)
    {
        ports << " " << id << "=" << value;
        sets << " --set " << id << "=" << value;
    }
    const auto ref = dir.getChildFile ("orlune-render.wav");
    const auto rendered = runCommand (shellQuote (ORLUNE_RENDER_BIN) + sets + " --tempo 123 --block 512 --tail 0 " +
                                      shellQuote (padWav.getFullPathName()) + " " + shellQuote (ref.getFullPathName()));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto expected = readAudio (ref);
    ASSERT_EQ (expected.getNumSamples(), pad.getNumSamples());
    // It pumps: the loudest and the quietest tenth of a beat lie far apart.
    float loudest = 0.0f, quietest = 1.0f;
    for (int start = 0; start + 2340 <= expected.getNumSamples(); start += 2340)
    {
        loudest = juce::jmax (loudest, expected.getRMSLevel (0, start, 2340));
        quietest = juce::jmin (quietest, expected.getRMSLevel (0, start, 2340));
    }
    ASSERT_GT (loudest, 4.0f * quietest);

    for (auto style : { "ardour", "once", "frame", "beat" })
    {
        const auto out = dir.getChildFile (juce::String (style) + ".f32");
        const auto r = runCommand (shellQuote (artefacts::lv2TransportHostBin) + " " +
                                   shellQuote (juce::String (artefacts::lv2Dir) + "/OrluneFX.lv2") + " " +
                                   shellQuote (padRaw.getFullPathName()) + " " + shellQuote (out.getFullPathName()) +
                                   " " + style + " 123" + ports);
        ASSERT_EQ (r.exitCode, 0) << style << ": " << r.output;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (out.loadFileAsData (bytes));
        const auto* samples = static_cast<const float*> (bytes.getData());
        ASSERT_EQ (bytes.getSize(), (size_t) pad.getNumSamples() * 2 * sizeof (float)) << style;
        float worst = 0.0f;
        for (int i = 0; i < pad.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                worst = juce::jmax (worst, std::abs (samples[2 * i + c] - expected.getSample (c, i)));
        // Ardour's beat within the bar is a float: a millionth of a beat off.
        EXPECT_LT (worst, 1.0e-4f) << style;
    }
    dir.deleteRecursively();
}
