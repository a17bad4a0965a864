#include "FxChain/convolution/BuiltInHall.h"
#include "Params/Choices.h"
#include "support/AllocationTrap.h"
#include "support/Signals.h"
#include "support/StageRig.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int room = (int) pv::ReverbType::room, plate = (int) pv::ReverbType::plate, hall = (int) pv::ReverbType::hall,
              vast = (int) pv::ReverbType::vast, convolution = (int) pv::ReverbType::convolution;

// The chain as the processor sets it up: built-in hall loaded, then prepared.
struct ReverbRig : StageRig
{
    explicit ReverbRig (bool withBuiltInHall = true) : StageRig (rate, 512, withBuiltInHall) { p.rev_on = 1.0f; }
};

StereoSignal noise (int length, float amplitude = 0.3f)
{
    return { whiteNoise (length, amplitude, 1), whiteNoise (length, amplitude, 2) };
}

// An impulse-response file with two taps per channel after 100 samples of
// silence (which trimming removes): left at 0 and `delay`, right at 0 and
// `delay` + 50, the second tap at half the first.
struct TapFile
{
    juce::String name;
    int delay;
};

void writeTapFile (const juce::File& file, int delay)
{
    juce::AudioBuffer<float> ir (2, delay + 400);
    ir.clear();
    ir.setSample (0, 100, 0.8f);
    ir.setSample (0, 100 + delay, 0.4f);
    ir.setSample (1, 100, 0.8f);
    ir.setSample (1, 100 + delay + 50, 0.4f);

    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::FlacAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()));
}

// Each side of the convolution's input takes in a share of the other, scaled
// to keep unshared material at its level: a unit impulse in both channels
// reaches it (1 + share) / sqrt (1 + share^2) times as loud.
const float sideShare = pv::FxChain::convolutionSideShare;
const float centredGain = (1.0f + sideShare) / std::sqrt (1.0f + sideShare * sideShare);

// Normalised to 0.125 / sqrt (energy of the loudest channel), then the wet gain.
const float firstTap =
    centredGain * pv::FxChain::convolutionWetGain * 0.8f * 0.125f / std::sqrt (0.8f * 0.8f + 0.4f * 0.4f);

// True when `wet` (the response to a unit impulse at its start) is exactly the
// two-tap response of a TapFile with this delay.
bool isTapResponse (const float* wetL, const float* wetR, int length, int delay)
{
    for (int i = 0; i < length; ++i)
    {
        const float wantL = i == 0 ? firstTap : i == delay ? 0.5f * firstTap : 0.0f;
        const float wantR = i == 0 ? firstTap : i == delay + 50 ? 0.5f * firstTap : 0.0f;
        if (std::abs (wetL[i] - wantL) > 1.0e-4f || std::abs (wetR[i] - wantR) > 1.0e-4f)
            return false;
    }
    return true;
}
} // namespace

TEST (Reverb, MixZeroLeavesTheInputExactlyInEveryType)
{
    ReverbRig rig;
    rig.p.rev_mix = 0.0f;
    const auto in = noise (4096);
    for (int type = room; type <= convolution; ++type)
    {
        rig.p.rev_type = (float) type;
        const auto out = rig.processed (pv::stageReverb, in);
        EXPECT_EQ (out.l, in.l) << "type " << type;
        EXPECT_EQ (out.r, in.r) << "type " << type;
    }
}

TEST (Reverb, AlgorithmicTypesHandTheirRoomSizeAndDampingToTheFramework)
{
    struct Case
    {
        int type;
        float size, damp, roomSize, damping;
    };
    const Case cases[] = {
        { room, 0.0f, 0.4f, 0.25f, 0.4f },   { room, 1.0f, 0.4f, 0.60f, 0.4f }, { plate, 0.0f, 0.8f, 0.50f, 0.4f },
        { plate, 1.0f, 0.3f, 0.90f, 0.15f }, { hall, 1.0f, 0.6f, 0.98f, 0.6f }, { vast, 0.0f, 0.4f, 0.90f, 0.4f },
        { vast, 1.0f, 0.4f, 0.999f, 0.4f },
    };
    ReverbRig rig (false);
    for (const auto& c : cases)
    {
        rig.p.rev_type = (float) c.type;
        rig.p.rev_size = c.size;
        rig.p.rev_damp = c.damp;
        rig.p.rev_width = 0.7f;
        auto s = noise (64);
        rig.run (pv::stageReverb, s);

        const auto& got = rig.chain->algorithmic.parameters();
        EXPECT_NEAR (got.roomSize, c.roomSize, 1.0e-6f) << "type " << c.type << " size " << c.size;
        EXPECT_NEAR (got.damping, c.damping, 1.0e-6f) << "type " << c.type;
        EXPECT_EQ (got.wetLevel, 1.0f);
        EXPECT_EQ (got.dryLevel, 0.0f);
        EXPECT_EQ (got.width, 0.7f);
        EXPECT_EQ (got.freezeMode, 0.0f);
    }
}

TEST (Reverb, FullMixIsHalfTheDryPlusPointSixOfTheAlgorithmicWet)
{
    for (int type = room; type <= vast; ++type)
    {
        ReverbRig rig (false);
        rig.p.rev_type = (float) type;
        rig.p.rev_mix = 1.0f;
        const auto in = noise (48000);
        const auto out = rig.processed (pv::stageReverb, in, 256);

        // The same framework reverb, fed the same calls, run on its own.
        juce::Reverb reference;
        reference.setSampleRate (rate);
        reference.reset();
        auto wet = in;
        for (int pos = 0; pos < wet.size(); pos += 256)
        {
            reference.setParameters (rig.chain->algorithmic.parameters());
            reference.processStereo (wet.l.data() + pos, wet.r.data() + pos, std::min (256, wet.size() - pos));
        }

        float worst = 0.0f;
        for (int i = 0; i < in.size(); ++i)
        {
            worst =
                std::max (worst, std::abs (out.l[(size_t) i] - (0.5f * in.l[(size_t) i] + 0.6f * wet.l[(size_t) i])));
            worst =
                std::max (worst, std::abs (out.r[(size_t) i] - (0.5f * in.r[(size_t) i] + 0.6f * wet.r[(size_t) i])));
        }
        EXPECT_LT (worst, 1.0e-6f) << "type " << type;
        EXPECT_GT (rms (wet.l.data() + 24000, 24000), 0.05f) << "the reverb produced no tail, type " << type;
    }
}

TEST (Reverb, FullMixIsHalfTheDryPlusTheGainedConvolvedSignalFromTheFirstBlock)
{
    ReverbRig rig;
    rig.p.rev_type = (float) convolution;
    rig.p.rev_mix = 1.0f;
    rig.chain->waitForImpulseResponse(); // the worker builds the engine
    const auto in = noise (24000);
    const auto out = rig.processed (pv::stageReverb, in);

    juce::dsp::Convolution reference;
    reference.loadImpulseResponse (pv::makeBuiltInHall (rate), rate, juce::dsp::Convolution::Stereo::yes,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    reference.prepare ({ rate, 512, 2 });
    // The input as the convolution hears it, each side with a share of the other.
    auto wet = in;
    for (int i = 0; i < wet.size(); ++i)
    {
        const float l = in.l[(size_t) i], r = in.r[(size_t) i];
        const float scale = 1.0f / std::sqrt (1.0f + sideShare * sideShare);
        wet.l[(size_t) i] = (l + sideShare * r) * scale;
        wet.r[(size_t) i] = (r + sideShare * l) * scale;
    }
    for (int pos = 0; pos < wet.size(); pos += 512)
    {
        float* ch[] = { wet.l.data() + pos, wet.r.data() + pos };
        juce::dsp::AudioBlock<float> block (ch, 2, (size_t) std::min (512, wet.size() - pos));
        reference.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // Compared at the convolution's own level, before the wet gain.
    const float g = pv::FxChain::convolutionWetGain;
    float worst = 0.0f;
    for (int i = 0; i < in.size(); ++i)
    {
        worst = std::max (worst, std::abs ((out.l[(size_t) i] - 0.5f * in.l[(size_t) i]) / g - wet.l[(size_t) i]));
        worst = std::max (worst, std::abs ((out.r[(size_t) i] - 0.5f * in.r[(size_t) i]) / g - wet.r[(size_t) i]));
    }
    EXPECT_LT (worst, 1.0e-6f);
    // The hall, not the framework's placeholder (a unit impulse, which would
    // give the input's own level, about 0.17).
    const float early = rms (wet.l.data(), 4096);
    EXPECT_GT (early, 0.002f);
    EXPECT_LT (early, 0.05f);
}

TEST (Reverb, BuiltInHallIsTheSameOnEveryConstruction)
{
    const auto a = pv::makeBuiltInHall (rate);
    const auto b = pv::makeBuiltInHall (rate);
    ASSERT_EQ (a.getNumChannels(), 2);
    ASSERT_EQ (a.getNumSamples(), 168000); // 3.5 s
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (
            std::equal (a.getReadPointer (ch), a.getReadPointer (ch) + a.getNumSamples(), b.getReadPointer (ch)));
    EXPECT_EQ (a.getSample (0, 0), 0.0f) << "the fade-in starts from silence";

    // Two instances convolve identically.
    ReverbRig first, second;
    for (auto* rig : { &first, &second })
    {
        rig->p.rev_type = (float) convolution;
        rig->p.rev_mix = 1.0f;
    }
    const auto in = noise (9600);
    EXPECT_EQ (first.processed (pv::stageReverb, in).l, second.processed (pv::stageReverb, in).l);
}

// Made at the processing rate, the hall keeps its colour: the balance of its
// top octave against its mids is the one it has at 48 kHz, at 44.1 and 96 kHz
// (resampled from 48 kHz, it lost 1.7 to 4.4 dB up there).
TEST (Reverb, BuiltInHallHasTheSameColourAtEveryRate)
{
    // Energy in a band, over the hall's first half second.
    const auto bandEnergy = [] (const juce::AudioBuffer<float>& response, double hallRate, double low, double high)
    {
        constexpr int order = 16, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) size * 2, 0.0f);
        const int n = std::min ((int) (0.5 * hallRate), size);
        double energy = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            std::fill (data.begin(), data.end(), 0.0f);
            std::copy (response.getReadPointer (ch), response.getReadPointer (ch) + n, data.begin());
            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int k = 1; k < size / 2; ++k)
                if (const double f = k * hallRate / size; f >= low && f < high)
                    energy += (double) data[(size_t) k] * data[(size_t) k];
        }
        return energy;
    };
    const auto topOverMids = [&] (double hallRate)
    {
        const auto response = pv::makeBuiltInHall (hallRate);
        return 10.0 * std::log10 (bandEnergy (response, hallRate, 10000.0, 0.9 * 22050.0) /
                                  bandEnergy (response, hallRate, 500.0, 2000.0));
    };
    const double at48 = topOverMids (48000.0);
    for (const double other : { 44100.0, 96000.0 })
        EXPECT_NEAR (topOverMids (other), at48, 0.5) << other << " Hz";
}

TEST (Reverb, BuiltInHallDecaysSixtyDecibelsInAboutThreePointFourFiveSeconds)
{
    // Below 40 Hz the hall's darkening filter passes everything, so the level
    // there follows the decay envelope alone.
    auto ir = pv::makeBuiltInHall (rate);
    juce::dsp::LinkwitzRileyFilter<float> lowPass;
    lowPass.prepare ({ rate, 512, 2 });
    lowPass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    lowPass.setCutoffFrequency (40.0f);

    // Least-squares line through the level of 100 ms frames from 0.2 to 3.3 s.
    const int frame = 4800;
    double sumT = 0, sumL = 0, sumTT = 0, sumTL = 0;
    int count = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = ir.getWritePointer (ch);
        for (int i = 0; i < ir.getNumSamples(); ++i)
            x[i] = lowPass.processSample (ch, x[i]);
        for (int start = 2 * frame; start + frame <= 34 * frame; start += frame)
        {
            const double t = (start + 0.5 * frame) / rate;
            const double level = toDb (rms (x + start, frame));
            sumT += t;
            sumL += level;
            sumTT += t * t;
            sumTL += t * level;
            ++count;
        }
    }
    const double slope = (count * sumTL - sumT * sumL) / (count * sumTT - sumT * sumT); // dB per second
    EXPECT_NEAR (-60.0 / slope, 3.45, 0.15);
}

TEST (Reverb, LoadingAFileRenamesTheResponseOnceItIsRead)
{
    auto folder = orlune::test::makeTempFolder ("orlune-ir");
    const auto file = folder.getChildFile ("My Room.wav");
    writeTapFile (file, 300);

    // A reader held up until the name has been looked at.
    std::promise<void> release;
    auto released = release.get_future().share();
    pv::ConvolutionReverb::setFileReaderForTests (
        [released] (const juce::File& f)
        {
            released.wait();
            return pv::readImpulseResponseFile (f);
        });

    ReverbRig rig;
    EXPECT_EQ (rig.chain->irName, "Built-in Hall");
    rig.chain->loadImpulseResponse (file);
    EXPECT_EQ (rig.chain->irName, "Built-in Hall") << "named before it was read";
    release.set_value();
    rig.chain->waitForImpulseResponse();
    EXPECT_EQ (rig.chain->irName, "My Room");
    pv::ConvolutionReverb::setFileReaderForTests ({});
    folder.deleteRecursively();
}

TEST (Reverb, WaitingForTheResponseMakesTheNextBlockUseIt)
{
    auto folder = orlune::test::makeTempFolder ("orlune-ir");
    const auto file = folder.getChildFile ("Tight.wav");
    writeTapFile (file, 300);

    ReverbRig rig;
    rig.p.rev_type = (float) convolution;
    rig.p.rev_mix = 1.0f;
    auto warmUp = noise (4096);
    rig.run (pv::stageReverb, warmUp);

    rig.chain->loadImpulseResponse (file);
    rig.chain->waitForImpulseResponse();

    StereoSignal impulse (std::vector<float> (2048, 0.0f));
    impulse.l[0] = impulse.r[0] = 1.0f;
    auto out = rig.processed (pv::stageReverb, impulse);
    out.l[0] -= 0.5f; // the dry half
    out.r[0] -= 0.5f;
    EXPECT_TRUE (isTapResponse (out.l.data(), out.r.data(), 2048, 300));
    folder.deleteRecursively();
}

// The audio thread keeps running while the message thread loads a WAV, an
// AIFF and a FLAC file; each one takes over without the audio thread
// allocating (or waiting: nothing it calls can block).
TEST (Reverb, ImpulseFilesTakeOverWhileAudioRunsWithoutAllocatingOnTheAudioThread)
{
    auto folder = orlune::test::makeTempFolder ("orlune-ir");
    const TapFile files[] = { { "Small Room.wav", 300 }, { "Plate Tap.aiff", 500 }, { "Long Hall.flac", 700 } };
    for (const auto& f : files)
        writeTapFile (folder.getChildFile (f.name), f.delay);

    ReverbRig rig;
    rig.p.rev_type = (float) convolution;
    rig.p.rev_mix = 1.0f;
    rig.chain->convolution.setHeard (true); // as the processor says when the type is chosen

    std::atomic<int> expectedDelay { -1 }, heardDelay { -1 };
    std::atomic<bool> stop { false };
    std::atomic<size_t> audioAllocations { 0 };

    std::thread audio (
        [&]
        {
            // An impulse every 8192 samples, processed in 64-sample calls; after
            // each period, see whose response it was.
            constexpr int period = 8192, block = 64;
            std::vector<float> l ((size_t) period), r ((size_t) period);
            juce::ScopedNoDenormals noDenormals;
            AllocationTrap trap;
            while (!stop.load())
            {
                std::fill (l.begin(), l.end(), 0.0f);
                std::fill (r.begin(), r.end(), 0.0f);
                l[0] = r[0] = 1.0f;
                for (int pos = 0; pos < period; pos += block)
                    rig.chain->processStage (pv::stageReverb, l.data() + pos, r.data() + pos, block, rig.p, 128.0);
                l[0] -= 0.5f;
                r[0] -= 0.5f;
                const int want = expectedDelay.load();
                if (want > 0 && isTapResponse (l.data(), r.data(), period, want))
                    heardDelay.store (want);
            }
            audioAllocations.store (trap.allocations());
        });

    for (const auto& f : files)
    {
        expectedDelay.store (f.delay);
        rig.chain->loadImpulseResponse (folder.getChildFile (f.name));
        for (int waited = 0; heardDelay.load() != f.delay && waited < 10000; waited += 5)
            juce::Thread::sleep (5);
        EXPECT_EQ (heardDelay.load(), f.delay) << f.name << " never took over";
        EXPECT_EQ (rig.chain->irName, juce::File::createFileWithoutCheckingPath (f.name).getFileNameWithoutExtension());
    }
    stop.store (true);
    audio.join();
    EXPECT_EQ (audioAllocations.load(), 0u);
    folder.deleteRecursively();
}

TEST (Reverb, ProcessingAllocatesNothingInAnyType)
{
    ReverbRig rig;
    rig.p.rev_mix = 0.5f;
    auto s = noise (2048);
    juce::ScopedNoDenormals noDenormals;
    AllocationTrap trap;
    for (int type = room; type <= convolution; ++type)
    {
        rig.p.rev_type = (float) type;
        rig.p.rev_size = 0.1f * (float) type;
        for (int pos = 0; pos < s.size(); pos += 512)
            rig.chain->processStage (pv::stageReverb, s.l.data() + pos, s.r.data() + pos, 512, rig.p, 128.0);
    }
    EXPECT_EQ (trap.allocations(), 0u);
}

// The convolution's engine is built by the worker only once it is chosen, so
// a switch to it while audio plays keeps the Hall sounding until the engine is
// there and then fades over: the wet signal never drops out in between.
TEST (Reverb, SwitchingToTheConvolutionWhilePlayingKeepsTheHallUntilItsEngineIsThere)
{
    ReverbRig rig;
    rig.chain->convolution.setHeard (false); // as the processor says for the Hall
    rig.p.rev_type = (float) hall;
    rig.p.rev_mix = 1.0f;
    const int block = 256, maxBlocks = 4000, switchAt = 200;
    const auto in = noise (block * maxBlocks);
    std::vector<float> l ((size_t) block), r ((size_t) block);
    std::vector<double> wetRms;
    int tookOver = -1;
    for (int b = 0; b < maxBlocks && (tookOver < 0 || b < tookOver + 100); ++b)
    {
        if (b == switchAt)
        {
            rig.p.rev_type = (float) convolution;
            rig.chain->convolution.setHeard (true);
        }
        std::copy_n (in.l.begin() + b * block, block, l.begin());
        std::copy_n (in.r.begin() + b * block, block, r.begin());
        runStage (*rig.chain, pv::stageReverb, l, r, rig.p, 120.0, block);
        double sum = 0.0;
        for (int i = 0; i < block; ++i)
        {
            const double wl = l[(size_t) i] - 0.5 * in.l[(size_t) (b * block + i)];
            const double wr = r[(size_t) i] - 0.5 * in.r[(size_t) (b * block + i)];
            sum += wl * wl + wr * wr;
        }
        wetRms.push_back (std::sqrt (sum / (2 * block)));
        if (tookOver < 0 && b >= switchAt && rig.chain->convolution.isReady())
            tookOver = b;
        std::this_thread::sleep_for (std::chrono::milliseconds (1)); // the worker runs beside the audio
    }
    ASSERT_GE (tookOver, switchAt) << "the convolution never took over";
    const double steady = *std::min_element (wetRms.begin() + switchAt / 2, wetRms.begin() + switchAt);
    for (size_t b = switchAt; b < wetRms.size(); ++b)
        EXPECT_GT (wetRms[b], 0.25 * steady) << "block " << b << " of a switch taken over at " << tookOver;
}
