// The factory racks as the build ships them (build/factory/chains): each one
// loaded from its chain file into a new processor and measured doing what its
// name promises. The processor runs without a transport, on its own clock at
// 128 BPM from beat 0.
#include "FxPlugin/PluginProcessor.h"
#include "support/Process.h"
#include "support/Signals.h"
#include "support/StageRun.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace orlune::test;

namespace
{
#if defined(ORLUNE_FACTORY_CHAINS) && defined(ORLUNE_FACTORY_TABLE)
const juce::File factoryChains (ORLUNE_FACTORY_CHAINS);
const juce::File factoryTable (ORLUNE_FACTORY_TABLE);
#else
const juce::File factoryChains, factoryTable;
#endif

constexpr double sr = 48000.0;
constexpr double secondsPerBeat = 60.0 / 128.0;

struct Stereo
{
    std::vector<float> l, r;
    int size() const { return (int) l.size(); }
};

// Renders a signal through a new processor holding the named factory rack;
// `tweak` may change parameters after the rack is loaded.
Stereo throughRack (const juce::String& rack, Stereo in, const std::function<void (PulsanvexFxProcessor&)>& tweak = {})
{
    PulsanvexFxProcessor proc;
    const auto chain = factoryChains.getChildFile (rack + ".pvchain");
    EXPECT_TRUE (proc.loadChainFile (chain)) << chain.getFullPathName();
    if (tweak)
        tweak (proc);
    proc.setRateAndBufferSizeDetails (sr, 512);
    proc.prepareToPlay (sr, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < in.size(); start += 512)
    {
        const int n = juce::jmin (512, in.size() - start);
        float* channels[] = { in.l.data() + start, in.r.data() + start };
        juce::AudioBuffer<float> block (channels, 2, n);
        proc.processBlock (block, midi);
    }
    return in;
}

Stereo mono (const std::vector<float>& x)
{
    return { x, x };
}

Stereo padded (Stereo s, double seconds)
{
    s.l.resize ((size_t) (s.size() + (int) (seconds * sr)), 0.0f);
    s.r.resize (s.l.size(), 0.0f);
    return s;
}

std::vector<float> mid (const Stereo& s)
{
    std::vector<float> m (s.l.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (s.l[i] + s.r[i]);
    return m;
}

std::vector<float> side (const Stereo& s)
{
    std::vector<float> m (s.l.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (s.l[i] - s.r[i]);
    return m;
}

int at (double seconds)
{
    return (int) (seconds * sr);
}

float rmsDb (const std::vector<float>& x, double from, double to)
{
    return toDb (rms (x.data() + at (from), at (to) - at (from)));
}

// The level of a tone in a signal's settled second half, in dB of full scale sine.
float toneDb (const std::vector<float>& x, double freq)
{
    const int half = (int) x.size() / 2;
    return toDb (toneAmplitude (x.data() + half, half, freq, sr));
}

// How much a steady sine of the given level comes out louder (dB), in the mid channel.
float sineGainDb (const juce::String& rack, double freq, float amplitude = 0.25f)
{
    const auto out = throughRack (rack, mono (sine (freq, sr, at (2.0), amplitude)));
    return toneDb (mid (out), freq) - toDb (amplitude);
}

// A spoken phrase, synthesised: eight syllables of a voice gliding between
// 105 and 150 Hz, each vowel shaped by two formants, with short pauses and a
// hiss for the consonants, scaled to the given RMS over the whole phrase.
Stereo spokenPhrase (float rmsDbfs)
{
    const int length = at (3.0);
    std::vector<float> voice ((size_t) length, 0.0f);
    juce::Random random (11);
    const double formants[][2] = { { 730, 1090 }, { 270, 2290 }, { 530, 1840 }, { 300, 870 },
                                   { 660, 1720 }, { 440, 1020 }, { 390, 1990 }, { 640, 1190 } };
    double phase = 0.0;
    int start = at (0.1);
    for (int syllable = 0; syllable < 8; ++syllable)
    {
        const int voiced = at (0.16 + 0.04 * (syllable % 3)), hiss = syllable % 2 == 0 ? at (0.05) : 0;
        // Two-pole resonators per formant, from the vowel's frequencies.
        double y1[2] {}, y2[2] {};
        for (int i = 0; i < hiss + voiced && start + i < length; ++i)
        {
            float x = 0.0f;
            if (i < hiss)
            {
                x = 0.15f * (2.0f * random.nextFloat() - 1.0f) *
                    (float) std::sin (juce::MathConstants<double>::pi * i / hiss);
            }
            else
            {
                const int j = i - hiss;
                const double f0 =
                    105.0 + 45.0 * std::sin (juce::MathConstants<double>::pi * (syllable + (double) j / voiced) / 8.0);
                phase += f0 / sr;
                phase -= std::floor (phase);
                const double pulse = 2.0 * phase - 1.0; // the glottal buzz, a rising saw
                const double env = std::sin (juce::MathConstants<double>::pi * j / voiced);
                double shaped = 0.0;
                for (int k = 0; k < 2; ++k)
                {
                    const double f = formants[syllable][k], bw = 90.0 + 40.0 * k;
                    const double rr = std::exp (-juce::MathConstants<double>::pi * bw / sr);
                    const double c = 2.0 * rr * std::cos (juce::MathConstants<double>::twoPi * f / sr);
                    const double y = (1.0 - rr) * pulse + c * y1[k] - rr * rr * y2[k];
                    y2[k] = y1[k];
                    y1[k] = y;
                    shaped += y / (k + 1);
                }
                x = (float) (shaped * env);
            }
            voice[(size_t) (start + i)] = x;
        }
        start += hiss + voiced + at (0.06 + 0.03 * (syllable % 2));
    }
    const float scale = juce::Decibels::decibelsToGain (rmsDbfs) / rms (voice.data(), length);
    for (auto& x : voice)
        x *= scale;
    return mono (voice);
}

struct RackCase
{
    const char* name;
    std::function<void()> check;
};

const std::vector<RackCase>& rackCases()
{
    static const std::vector<RackCase> cases {
        { "Tape Echo",
          []
          {
              // 3/16 of a bar at 128 BPM is 0.352 s; every repeat is quieter.
              const auto out = mid (throughRack ("Tape Echo", padded (mono (impulse (1)), 2.0)));
              const float first = rmsDb (out, 0.34, 0.39), second = rmsDb (out, 0.69, 0.74);
              EXPECT_GT (first, -50.0f);
              EXPECT_LT (rmsDb (out, 0.05, 0.32), first - 20.0f) << "nothing before the first echo";
              EXPECT_GT (second, first - 20.0f);
              EXPECT_LT (second, first);
          } },
        { "Pumping Pad",
          []
          {
              // A held pad dips right after each beat and recovers before the next.
              const auto out = mid (throughRack ("Pumping Pad", mono (sine (220.0, sr, at (4.0), 0.3f))));
              for (int beat = 2; beat < 7; ++beat)
              {
                  const double t = beat * secondsPerBeat;
                  const float dip = rmsDb (out, t + 0.01, t + 0.06), recovered = rmsDb (out, t + 0.36, t + 0.44);
                  EXPECT_GT (recovered - dip, 6.0f) << "beat " << beat;
              }
          } },
        { "Lo-Fi Crush",
          []
          {
              // Crushed: a clean sine comes out full of new partials, in a narrow band.
              const auto out = mid (throughRack ("Lo-Fi Crush", mono (sine (1000.0, sr, at (2.0), 0.4f))));
              const int half = (int) out.size() / 2;
              const float total = rms (out.data() + half, half);
              const float tone = toneAmplitude (out.data() + half, half, 1000.0, sr) / std::sqrt (2.0f);
              EXPECT_GT (toDb (std::sqrt (std::max (0.0f, total * total - tone * tone))) - toDb (tone), -25.0f);
              EXPECT_LT (sineGainDb ("Lo-Fi Crush", 12000.0) - sineGainDb ("Lo-Fi Crush", 1000.0), -15.0f);
              EXPECT_LT (sineGainDb ("Lo-Fi Crush", 40.0) - sineGainDb ("Lo-Fi Crush", 1000.0), -10.0f);
          } },
        { "Wide Chorus",
          []
          {
              // A mono part (no side at all) comes out with a wide side.
              auto in = sine (220.0, sr, at (3.0), 0.3f);
              const auto h = sine (660.0, sr, at (3.0), 0.1f);
              for (size_t i = 0; i < in.size(); ++i)
                  in[i] += h[i];
              const auto out = throughRack ("Wide Chorus", mono (in));
              EXPECT_GT (rmsDb (side (out), 1.5, 3.0) - rmsDb (mid (out), 1.5, 3.0), -15.0f);
          } },
        { "Vocal Plate",
          []
          {
              // A click rings on as a plate: a dense tail that has died away by two seconds.
              const auto out = mid (throughRack ("Vocal Plate", padded (mono (impulse (1)), 3.0)));
              const float early = rmsDb (out, 0.1, 0.4);
              EXPECT_GT (early, -70.0f);
              EXPECT_LT (rmsDb (out, 2.0, 2.5), early - 20.0f);
          } },
        { "Drum Bus OTT",
          []
          {
              // Quiet detail comes up, loud hits come down relative to it.
              const float quiet = sineGainDb ("Drum Bus OTT", 1000.0, 0.01f);
              const float loud = sineGainDb ("Drum Bus OTT", 1000.0, 0.5f);
              EXPECT_GT (quiet, 3.0f);
              EXPECT_LT (loud, quiet - 6.0f);
          } },
        { "Shimmer Space",
          []
          {
              // 440 Hz moves 80 Hz up on the left and down on the right, into a long space.
              const auto out = throughRack ("Shimmer Space", padded (mono (sine (440.0, sr, at (2.0), 0.3f)), 3.0));
              const int n = at (1.0), from = at (1.0);
              const float inDb = toDb (0.3f);
              const auto toneIn = [&] (const std::vector<float>& x, double f)
              { return toDb (toneAmplitude (x.data() + from, n, f, sr)); };
              EXPECT_GT (toneIn (out.l, 520.0) - inDb, -15.0f);
              EXPECT_GT (toneIn (out.r, 360.0) - inDb, -15.0f);
              EXPECT_GT (toneIn (out.l, 520.0) - toneIn (out.l, 360.0), 3.0f) << "up on the left";
              EXPECT_GT (toneIn (out.r, 360.0) - toneIn (out.r, 520.0), 3.0f) << "down on the right";
              EXPECT_GT (rmsDb (mid (out), 3.5, 4.5), -45.0f) << "the space rings on after the note";
          } },
        { "Telephone",
          []
          {
              // Band-limited around the voice, and mono.
              const float voice = sineGainDb ("Telephone", 1500.0);
              EXPECT_LT (sineGainDb ("Telephone", 100.0) - voice, -20.0f);
              EXPECT_LT (sineGainDb ("Telephone", 9000.0) - voice, -20.0f);
              const auto out =
                  throughRack ("Telephone", { sine (1000.0, sr, at (1.0), 0.3f), sine (1300.0, sr, at (1.0), 0.3f) });
              EXPECT_LT (rmsDb (side (out), 0.5, 1.0) - rmsDb (mid (out), 0.5, 1.0), -60.0f);
          } },
        { "Sub-Safe Mono Bass",
          []
          {
              // The side fades out below the 150 Hz crossover and is gone under
              // 75 Hz; side above it stays.
              auto sideOnly = [] (double freq)
              {
                  auto s = sine (freq, sr, at (2.0), 0.3f);
                  Stereo st { s, s };
                  for (auto& x : st.r)
                      x = -x;
                  return st;
              };
              const auto low = throughRack ("Sub-Safe Mono Bass", sideOnly (50.0));
              const auto high = throughRack ("Sub-Safe Mono Bass", sideOnly (2000.0));
              EXPECT_LT (toneDb (side (low), 50.0) - toDb (0.3f), -25.0f);
              const auto fading = throughRack ("Sub-Safe Mono Bass", sideOnly (100.0));
              EXPECT_LT (toneDb (side (fading), 100.0) - toDb (0.3f), -12.0f);
              EXPECT_LT (toneDb (side (throughRack ("Sub-Safe Mono Bass", sideOnly (74.0))), 74.0) - toDb (0.3f),
                         -24.0f);
              EXPECT_NEAR (toneDb (side (high), 2000.0) - toDb (0.3f), 0.0f, 1.0f);
          } },
        { "Dub Delay",
          []
          {
              // Echoes every 3/8 of a bar (0.703 s) that keep going, with a
              // feedback that Motion moves: the trail differs from a still one.
              const auto in = padded (mono (impulse (1)), 6.0);
              const auto moving = mid (throughRack ("Dub Delay", in));
              const auto still = mid (throughRack (
                  "Dub Delay", in,
                  [] (PulsanvexFxProcessor& p) { p.apvts.getParameter ("mod_depth")->setValueNotifyingHost (0.5f); }));
              const double echo = 1.5 * secondsPerBeat;
              auto echoDb = [echo] (const std::vector<float>& x, int k)
              { return rmsDb (x, k * echo - 0.01, k * echo + 0.04); };
              const float first = echoDb (moving, 1);
              EXPECT_GT (first, -50.0f);
              EXPECT_LT (rmsDb (moving, 0.05, echo - 0.05), first - 20.0f) << "nothing before the first echo";
              for (int k = 2; k <= 4; ++k)
                  EXPECT_GT (echoDb (moving, k), first - 24.0f) << "echo " << k;
              float largestChange = 0.0f;
              for (int k = 2; k <= 6; ++k)
                  largestChange = std::max (largestChange, std::abs (echoDb (moving, k) - echoDb (still, k)));
              EXPECT_GT (largestChange, 0.5f);
          } },
        { "Big Hall",
          []
          {
              // A long hall: a click still rings 2 s later, and longer than the plate.
              const auto in = padded (mono (impulse (1)), 4.0);
              const auto hall = mid (throughRack ("Big Hall", in));
              const auto plate = mid (throughRack ("Vocal Plate", in));
              const float early = rmsDb (hall, 0.1, 0.4);
              EXPECT_GT (rmsDb (hall, 2.0, 2.5), early - 45.0f);
              EXPECT_GT (rmsDb (hall, 2.0, 2.5) - early, rmsDb (plate, 2.0, 2.5) - rmsDb (plate, 0.1, 0.4) + 6.0f);
          } },
        { "Clean Widen",
          []
          {
              // Mid untouched, side 1.5 times (+3.5 dB), lows mono.
              const auto m = sine (1000.0, sr, at (2.0), 0.3f), s = sine (1500.0, sr, at (2.0), 0.1f),
                         sLow = sine (60.0, sr, at (2.0), 0.1f);
              Stereo in { m, m };
              for (size_t i = 0; i < m.size(); ++i)
              {
                  in.l[i] += s[i] + sLow[i];
                  in.r[i] -= s[i] + sLow[i];
              }
              const auto out = throughRack ("Clean Widen", in);
              EXPECT_NEAR (toneDb (mid (out), 1000.0) - toDb (0.3f), 0.0f, 0.5f);
              EXPECT_NEAR (toneDb (side (out), 1500.0) - toDb (0.1f), 3.5f, 0.7f);
              EXPECT_LT (toneDb (side (out), 60.0) - toDb (0.1f), -15.0f);
          } },
    };
    return cases;
}
} // namespace

TEST (FactoryRacks, TheBuildShipsOneChainFilePerRackAndNothingElse)
{
    if (factoryChains == juce::File())
        GTEST_SKIP() << "this build makes no factory racks";
    juce::StringArray shipped, measured;
    for (const auto& f : factoryChains.findChildFiles (juce::File::findFiles, false, "*"))
        shipped.add (f.getFileName());
    for (const auto& c : rackCases())
        measured.add (juce::String (c.name) + ".pvchain");
    shipped.sort (true);
    measured.sort (true);
    EXPECT_EQ (shipped, measured) << "a rack without a measurement, or a measurement without its rack";
}

TEST (FactoryRacks, EachRackDoesWhatItsNameSays)
{
    if (factoryChains == juce::File())
        GTEST_SKIP() << "this build makes no factory racks";
    for (const auto& c : rackCases())
    {
        SCOPED_TRACE (c.name);
        c.check();
    }
}

// The table's settings mean what orlune-render's --set means: the same rack
// made by hand on the command line saves the same chain file.
TEST (FactoryRacks, EachIsTheRackOrluneRenderMakesFromTheSameSettings)
{
    if (factoryChains == juce::File())
        GTEST_SKIP() << "this build makes no factory racks";
    const auto tmp = makeTempFolder ("orlune-factory-racks");
    juce::StringArray lines;
    lines.addLines (factoryTable.loadFileAsString());
    int racks = 0;
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto name = line.upToFirstOccurrenceOf ("|", false, false).trim();
        SCOPED_TRACE (name);
        ++racks;
        // A new instance has Delay and Reverb on; a factory rack starts with every module off.
        juce::String args = "--set fxM_dly_on=off --set fxM_rev_on=off";
        for (auto s : juce::StringArray::fromTokens (line.fromLastOccurrenceOf ("|", false, false), ";", ""))
            if (s.trim().isNotEmpty())
                args << " --set " << shellQuote (s.trim());
        const auto made = tmp.getChildFile (name + ".pvchain");
        const auto r = runCommand (shellQuote (ORLUNE_RENDER_BIN) + " " + args + " --save-chain " +
                                   shellQuote (made.getFullPathName()));
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_EQ (made.loadFileAsString(), factoryChains.getChildFile (name + ".pvchain").loadFileAsString());
    }
    EXPECT_EQ (racks, 12);
    tmp.deleteRecursively();
}

// Comparing a rack with the dry sound is only fair at the same loudness: on a
// spoken phrase, quiet and loud, every rack comes out within 3 dB of what went
// in (over the phrase itself, its tail left out); Pumping Pad ducks on purpose
// and may lie up to 8 dB below.
TEST (FactoryRacks, EveryRackIsLevelMatchedWithTheDrySoundOnASpokenPhrase)
{
    if (factoryChains == juce::File())
        GTEST_SKIP() << "this build makes no factory racks";
    for (const float level : { -31.0f, -19.0f })
    {
        const auto dry = spokenPhrase (level);
        const float dryDb = toDb (std::sqrt (0.5f * (std::pow (rms (dry.l.data(), dry.size()), 2.0f) +
                                                     std::pow (rms (dry.r.data(), dry.size()), 2.0f))));
        for (const auto& c : rackCases())
        {
            const auto out = throughRack (c.name, dry);
            const float outDb = toDb (std::sqrt (0.5f * (std::pow (rms (out.l.data(), out.size()), 2.0f) +
                                                         std::pow (rms (out.r.data(), out.size()), 2.0f))));
            const float difference = outDb - dryDb;
            std::printf ("%s at %.0f dBFS: %+.1f dB\n", c.name, level, difference);
            if (juce::String (c.name) == "Pumping Pad")
            {
                EXPECT_LE (difference, 3.0f) << c.name << " at " << level;
                EXPECT_GE (difference, -8.0f) << c.name << " at " << level;
            }
            else
            {
                EXPECT_NEAR (difference, 0.0f, 3.0f) << c.name << " at " << level;
            }
        }
    }
}
