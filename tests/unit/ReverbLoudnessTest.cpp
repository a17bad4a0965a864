// How loud each reverb type's wet signal is on noise, against the dry input:
// the convolution's wet gain brings the built-in hall to the algorithmic
// Hall's level, and a loaded response to the same level as the built-in one.
#include "FxChain/convolution/BuiltInHall.h"
#include "support/Signals.h"
#include "support/StageRig.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int hall = 2, convolution = 4;

// Wet level against dry in dB, both channels, over the last two of four
// seconds of noise at full mix (the dry half taken out).
float wetLevelDb (StageRig& rig, int type)
{
    rig.p.rev_on = 1.0f;
    rig.p.rev_type = (float) type;
    rig.p.rev_mix = 1.0f;
    const int length = (int) (4 * rate);
    StereoSignal in { whiteNoise (length, 0.3f, 5), whiteNoise (length, 0.3f, 6) };
    const auto out = rig.processed (pv::stageReverb, in);
    double wet = 0.0, dry = 0.0;
    for (int i = length / 2; i < length; ++i)
    {
        for (const auto* s : { &in.l, &in.r })
            dry += (double) (*s)[(size_t) i] * (*s)[(size_t) i];
        const float wl = out.l[(size_t) i] - 0.5f * in.l[(size_t) i];
        const float wr = out.r[(size_t) i] - 0.5f * in.r[(size_t) i];
        wet += (double) wl * wl + (double) wr * wr;
    }
    return (float) (10.0 * std::log10 (wet / dry));
}

// A 2 s stereo room: decaying noise of a different colour and decay from the
// built-in hall.
void writeRoomFile (const juce::File& file)
{
    juce::AudioBuffer<float> ir (2, (int) (2 * rate));
    juce::Random random (77);
    float s = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
        {
            s = 0.5f * s + (2.0f * random.nextFloat() - 1.0f);
            ir.setSample (ch, i, 0.3f * s * std::exp (-3.0f * (float) (i / rate)));
        }
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()));
}
} // namespace

TEST (ReverbLoudness, ConvolutionSoundsAsLoudAsTheHallOnNoiseWithEveryResponse)
{
    const char* names[] = { "Room", "Plate", "Hall", "Vast" };
    float algorithmicDb[4] {};
    for (int type = 0; type < 4; ++type)
    {
        StageRig rig (rate, 512, true);
        algorithmicDb[type] = wetLevelDb (rig, type);
        std::printf ("wet against dry on noise: %s %.1f dB\n", names[type], algorithmicDb[type]);
    }
    const float hallDb = algorithmicDb[hall];
    StageRig builtInRig (rate, 512, true);
    builtInRig.chain->waitForImpulseResponse(); // the worker builds the engine
    const float builtInDb = wetLevelDb (builtInRig, convolution);

    auto folder = makeTempFolder ("orlune-loud");
    const auto file = folder.getChildFile ("Room.wav");
    writeRoomFile (file);
    StageRig fileRig (rate, 512, true);
    fileRig.chain->loadImpulseResponse (file);
    fileRig.chain->waitForImpulseResponse();
    const float fileDb = wetLevelDb (fileRig, convolution);
    folder.deleteRecursively();

    std::printf ("wet against dry on noise: Convolution, built-in hall %.1f dB, a loaded file %.1f dB\n", builtInDb,
                 fileDb);
    EXPECT_NEAR (builtInDb, hallDb, 1.0f);
    EXPECT_NEAR (fileDb, builtInDb, 1.0f);
}

namespace
{
// Wet against dry in dB over the last two of four seconds, at full mix, with
// the built-in hall or the response in `file`.
float wetLevelDb (int type, const StereoSignal& in, const juce::File& file = {})
{
    StageRig rig (rate, 512, true);
    rig.p.rev_on = 1.0f;
    rig.p.rev_type = (float) type;
    rig.p.rev_mix = 1.0f;
    if (file != juce::File())
        rig.chain->loadImpulseResponse (file);
    if (type == convolution)
        rig.chain->waitForImpulseResponse(); // the worker builds the engine
    const auto out = rig.processed (pv::stageReverb, in);
    double wet = 0.0, dry = 0.0;
    for (int i = in.size() / 2; i < in.size(); ++i)
    {
        dry += (double) in.l[(size_t) i] * in.l[(size_t) i] + (double) in.r[(size_t) i] * in.r[(size_t) i];
        const float wl = out.l[(size_t) i] - 0.5f * in.l[(size_t) i];
        const float wr = out.r[(size_t) i] - 0.5f * in.r[(size_t) i];
        wet += (double) wl * wl + (double) wr * wr;
    }
    return (float) (10.0 * std::log10 (wet / dry));
}

// A held C major chord with its octave, `semitones` up, the same in both
// channels.
StereoSignal heldMonoChord (int length, int harmonics = 1, int semitones = 0)
{
    std::vector<float> chord ((size_t) length, 0.0f);
    for (const double f : { 261.63, 329.63, 392.0, 523.25 })
        for (int k = 1; k <= harmonics; ++k)
        {
            const auto s = sine (f * k * std::pow (2.0, semitones / 12.0), rate, length, 0.1f / (float) k);
            for (size_t i = 0; i < chord.size(); ++i)
                chord[i] += s[i];
        }
    return StereoSignal (chord);
}
} // namespace

// The Hall hears the mono sum of its input, the convolution each side with
// half of the other; the levels of both follow how much of the input the two
// sides share, so the two types stay level with each other on centred
// material too. On a held chord a reverb's level depends on where its notes
// fall in the reverb's fine spectrum: the Hall's own level on this chord
// moves by several dB from one key to the next, while the built-in hall's
// fine spectrum is smooth, so it gives every key the same level.
TEST (ReverbLoudness, ConvolutionStaysLevelWithTheHallOnStereoNoiseCentredNoiseAndAHeldChord)
{
    const int length = (int) (4 * rate);
    auto folder = makeTempFolder ("orlune-loud");
    const auto file = folder.getChildFile ("Room.wav");
    writeRoomFile (file);
    const struct
    {
        const char* name;
        StereoSignal in;
        bool tonal;
    } fixtures[] = {
        { "stereo noise", StereoSignal { whiteNoise (length, 0.3f, 5), whiteNoise (length, 0.3f, 6) }, false },
        { "mono noise", StereoSignal (whiteNoise (length, 0.3f, 5)), false },
        { "held mono chord", heldMonoChord (length), true },
        { "held mono chord with harmonics", heldMonoChord (length, 8), true },
    };
    std::printf ("wet against dry, dB      Hall  built-in hall  a loaded file\n");
    for (const auto& f : fixtures)
    {
        const float hallDb = wetLevelDb (hall, f.in), builtInDb = wetLevelDb (convolution, f.in),
                    fileDb = wetLevelDb (convolution, f.in, file);
        std::printf ("%-31s %5.2f  %5.2f (%+.3f)  %5.2f (%+.2f)\n", f.name, hallDb, builtInDb, builtInDb - hallDb,
                     fileDb, fileDb - hallDb);
        // On a held chord the Hall's level is that of its notes' places in
        // its fine spectrum (see below): this chord is where it is quietest
        // of all twelve keys.
        EXPECT_NEAR (builtInDb, hallDb, f.tonal ? 2.0f : 1.5f) << f.name;
        // A loaded file keeps its own fine spectrum and colour: on noise it
        // is as loud as the Hall, on a chord its level is the file's own.
        if (!f.tonal)
        {
            EXPECT_NEAR (fileDb, hallDb, 1.5f) << f.name;
        }
    }
    folder.deleteRecursively();

    // The same chord in every key: the Hall's level wanders over 7 dB, the
    // built-in hall's stays within a decibel, between the Hall's quietest
    // key and its average.
    double hallSum = 0.0, builtInSum = 0.0;
    float lowest = 1.0e9f, highest = -1.0e9f;
    std::printf ("held mono chord by key     Hall  built-in hall\n");
    for (int key = 0; key < 12; ++key)
    {
        const auto in = heldMonoChord (length, 1, key);
        const float hallDb = wetLevelDb (hall, in), builtInDb = wetLevelDb (convolution, in);
        std::printf ("  %2d semitones up          %5.2f  %5.2f\n", key, hallDb, builtInDb);
        hallSum += hallDb;
        builtInSum += builtInDb;
        lowest = std::min (lowest, builtInDb);
        highest = std::max (highest, builtInDb);
    }
    EXPECT_LT (highest - lowest, 1.5f) << "the built-in hall's level on a held chord depends on its key";
    EXPECT_NEAR (builtInSum / 12.0, hallSum / 12.0, 2.0) << "on average over the keys";
}
