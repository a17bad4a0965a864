// Instances made, restored and destroyed while the convolution's worker is
// busy, and what an idle instance costs the worker. Under the sanitizer
// builds a job that outlived its instance and wrote into it fails here.
#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"
#include "support/AudioFiles.h"
#include "support/StageRig.h"
#include "support/TempFolder.h"

#include "support/MessageDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{
using namespace orlune::test;

// A file reader that holds every read until it is opened, as a cold disk or
// a network share would.
struct SlowReader
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int reading = 0, finished = 0;

    SlowReader()
    {
        pv::ConvolutionReverb::setFileReaderForTests (
            [this] (const juce::File& f)
            {
                std::unique_lock<std::mutex> guard (lock);
                ++reading;
                changed.notify_all();
                changed.wait (guard, [this] { return open; });
                guard.unlock();
                auto contents = pv::readImpulseResponseFile (f);
                guard.lock();
                ++finished;
                changed.notify_all();
                return contents;
            });
    }
    ~SlowReader()
    {
        letGo();
        waitUntilFinished (reading);
        pv::ConvolutionReverb::setFileReaderForTests ({});
    }
    void waitUntilReading()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return reading > 0; });
    }
    void letGo()
    {
        const std::lock_guard<std::mutex> guard (lock);
        open = true;
        changed.notify_all();
    }
    void waitUntilFinished (int count)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return finished >= count; });
    }
};

juce::MemoryBlock stateNaming (const juce::File& ir)
{
    PulsanvexFxProcessor source;
    auto tree = juce::ValueTree::fromXml (*source.stateXml());
    tree.setProperty ("ir", ir.getFullPathName(), nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}
} // namespace

// Each case runs its host thread while this thread plays the message thread
// as the case says; the timed step must return in under 50 ms. The instances
// never join the link (its file is written when one that joined goes).
TEST (ConvolutionLifecycle, HostThreadsNeverWaitForTheWorkerOrForAMessageThreadThatWaitsForThem)
{
    const auto folder = orlune::test::makeTempFolder ("orlune-lifecycle");
    const auto ir = orlune::test::writeShortImpulseResponse (folder.getChildFile ("Cellar.wav"));
    const auto state = stateNaming (ir);
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    struct Case
    {
        const char* name;
        bool messageThreadDispatches;       // else it waits for the host thread
        std::function<double()> hostThread; // returns the timed step's milliseconds
    };
    const Case cases[] = {
        { "restore naming a slow response, then destroy while it is read", true,
          [&]
          {
              SlowReader reader;
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              const auto restoring = Clock::now();
              proc->setStateInformation (state.getData(), (int) state.getSize());
              const double restore = millisecondsSince (restoring);
              reader.waitUntilReading();
              const auto destroying = Clock::now();
              proc.reset();
              const double destroy = millisecondsSince (destroying);
              // The read finishes after its instance has gone.
              reader.letGo();
              reader.waitUntilFinished (1);
              return std::max (restore, destroy);
          } },
        { "build while the message thread waits for the building thread", false,
          [&]
          {
              const auto building = Clock::now();
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              const double build = millisecondsSince (building);
              proc->setStateInformation (state.getData(), (int) state.getSize());
              proc->chain.waitForImpulseResponse();
              EXPECT_EQ (proc->chain.irName, "Cellar");
              // Destroyed on the message thread, which holds nothing up.
              juce::MessageManager::callAsync ([p = proc.release()] { delete p; });
              return build;
          } },
        { "destroy with the convolution heard while the message thread dispatches", true,
          [&]
          {
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              auto* type = proc->apvts.getParameter ("fxM_rev_type");
              type->setValueNotifyingHost (type->convertTo0to1 ((float) pv::ReverbType::convolution));
              proc->chain.prepare (48000.0, 512);
              proc->chain.waitForImpulseResponse();
              const auto destroying = Clock::now();
              proc.reset(); // its engine is freed on the worker
              return millisecondsSince (destroying);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<bool> done { false };
        double ms = 0.0;
        std::thread host (
            [&]
            {
                ms = c.hostThread();
                done = true;
            });
        if (c.messageThreadDispatches)
            dispatchUntil (done);
        host.join();
        drain(); // what the host thread left for this thread
        std::printf ("%s: %.2f ms\n", c.name, ms);
        EXPECT_LT (ms, 50.0);
    }
    folder.deleteRecursively();
}

TEST (ConvolutionLifecycle, AFileThatIsNoAudioContainerIsRefusedByItsFirstBytes)
{
    // A sparse gigabyte of zeros: a decoder searching it for a header would
    // read for seconds.
    const auto folder = orlune::test::makeTempFolder ("orlune-lifecycle");
    const auto zeros = folder.getChildFile ("zeros.flac");
    ASSERT_TRUE (zeros.create());
    ASSERT_EQ (::truncate (zeros.getFullPathName().toRawUTF8(), (off_t) 1 << 30), 0);

    const auto start = Clock::now();
    const auto contents = pv::readImpulseResponseFile (zeros);
    EXPECT_LT (millisecondsSince (start), 50.0);
    EXPECT_FALSE (contents);
    EXPECT_EQ (contents.refusal, "not a WAV, AIFF or FLAC file");
    folder.deleteRecursively();
}

TEST (ConvolutionLifecycle, WithoutAnEngineTheConvolutionAddsNothingToTheDrySignal)
{
    // No response at all (as after the first engine could not be built).
    orlune::test::StageRig rig (48000.0, 512, false);
    rig.p.rev_on = 1.0f;
    rig.p.rev_type = (float) pv::ReverbType::convolution;
    rig.p.rev_mix = 1.0f;
    rig.chain->convolution.setHeard (true);
    orlune::test::StereoSignal in (std::vector<float> (2048, 0.25f));
    const auto out = rig.processed (pv::stageReverb, in);
    for (int i = 0; i < in.size(); ++i)
        ASSERT_EQ (out.l[(size_t) i], 0.125f) << "sample " << i << ": full mix is half the dry and no wet";
}

TEST (ConvolutionLifecycle, AnIdleInstanceWakesTheWorkerNeverAndAHeardOneOnlyToBuildItsEngine)
{
    // Tests before this one in the same process may have left the worker
    // watching for an engine coming back (every 100 ms, 3 s at most).
    auto wakeUps = pv::ConvolutionReverb::workerWakeUps();
    for (auto last = wakeUps + 1; last != wakeUps;)
    {
        last = wakeUps;
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        wakeUps = pv::ConvolutionReverb::workerWakeUps();
    }

    PulsanvexFxProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            proc.processBlock (block, midi);
        }
    };
    play (10);
    std::this_thread::sleep_for (std::chrono::seconds (1));
    EXPECT_EQ (pv::ConvolutionReverb::workerWakeUps(), wakeUps) << "made, prepared, played and idle for a second";

    // Chosen, the convolution costs the worker a build; then it sleeps again.
    auto* type = proc.apvts.getParameter ("fxM_rev_type");
    type->setValueNotifyingHost (type->convertTo0to1 ((float) pv::ReverbType::convolution));
    for (int waited = 0; !proc.chain.convolution.isReady() && waited < 5000; waited += 5)
    {
        play (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_TRUE (proc.chain.convolution.isReady());
    const auto afterBuild = pv::ConvolutionReverb::workerWakeUps();
    EXPECT_LE (afterBuild - wakeUps, 2u);
    play (10);
    std::this_thread::sleep_for (std::chrono::seconds (1));
    EXPECT_EQ (pv::ConvolutionReverb::workerWakeUps(), afterBuild) << "heard, with its engine";
}
