// The audio thread's calls into the processor, through every mode of the rack
// and while the other threads load impulse responses and restore states: no
// allocation (operator new or malloc), no lock or wait, no system call.
#include "support/AllocationTrap.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

using namespace orlune::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 64;

struct Offences
{
    std::size_t allocations = 0, locks = 0, systemCalls = 0;
    std::string first;

    void add (const AllocationTrap& trap)
    {
        allocations += trap.allocations();
        locks += trap.locks();
        systemCalls += trap.systemCalls();
        if (first.empty())
            first = trap.firstCall();
    }
    bool none() const { return allocations == 0 && locks == 0 && systemCalls == 0; }
};

std::ostream& operator<< (std::ostream& o, const Offences& x)
{
    return o << x.allocations << " allocations, " << x.locks << " locks, " << x.systemCalls
             << " system calls (first: " << x.first << ")";
}

// Blocks of noise and a kick on the sidechain, each processBlock trapped.
Offences processTrapped (TestHost& host, int blocks)
{
    Offences o;
    juce::Random r (3);
    auto b = host.buffer (block, 0.0f, 0.0f);
    for (int k = 0; k < blocks; ++k)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                b.setSample (ch, i, ch < 2 ? 0.5f * (r.nextFloat() - 0.5f) : (i < 8 ? 0.9f : 0.0f));
        AllocationTrap trap;
        host.process (b);
        o.add (trap);
    }
    return o;
}

// Keeps the compiler from eliding an allocation the test makes on purpose.
void keep (void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

void everythingOn (TestHost& host)
{
    for (const auto& d : host.proc.registry->defs)
        if (d.type == pv::ParamDef::toggle && d.id.startsWith ("fxM_"))
            host.set (d.id, 1.0f);
    host.set ("mod_src", 1.0f);
    host.set ("duck_on", 1.0f);
}

void writeImpulseResponse (const juce::File& file, double sampleRate, double seconds)
{
    const int n = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> ir (2, n);
    juce::Random r (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ir.setSample (ch, i, (r.nextFloat() - 0.5f) * std::exp (-6.0f * (float) i / (float) n));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (ir, 0, n);
}
} // namespace

TEST (RealtimeTrap, SeesAllocationsLocksAndSystemCallsOnItsOwnThreadOnly)
{
    // The trap itself, on what it must catch: the framework's malloc-based
    // buffers, a mutex, the framework's yield (its spin lock's back-off) and a
    // file read.
    {
        AllocationTrap trap;
        juce::HeapBlock<float> buffer (256);
        keep (buffer.get());
        EXPECT_GE (trap.allocations(), 1u);
    }
    {
        AllocationTrap trap;
        auto* p = new int (3);
        keep (p);
        delete p;
        EXPECT_EQ (trap.allocations(), 1u);
    }
    if (AllocationTrap::countsLocksAndSystemCalls())
    {
        std::mutex m;
        AllocationTrap trap;
        m.lock();
        m.unlock();
        EXPECT_GE (trap.locks(), 1u);
        juce::Thread::yield();
        std::FILE* f = std::fopen ("/proc/self/stat", "r");
        EXPECT_GE (trap.systemCalls(), 2u);
        if (f != nullptr)
            std::fclose (f);
    }
    // Another thread's allocations are not this trap's: the thread is
    // started before the trap, only its work overlaps it.
    std::atomic<int> step { 0 };
    std::thread other (
        [&]
        {
            while (step.load() == 0)
                std::this_thread::yield();
            std::vector<int> v (1000, 1);
            step = v[0] + 1;
        });
    {
        AllocationTrap trap;
        step = 1;
        while (step.load() != 2)
        {
        }
        EXPECT_EQ (trap.allocations(), 0u);
    }
    other.join();
}

TEST (RealtimeTrap, EveryModuleModeProcessesWithoutAllocatingLockingOrCallingTheSystem)
{
    TestHost host (2, rate, block);
    everythingOn (host);
    processTrapped (host, 8); // first blocks: the convolution's engine arrives
    for (const auto& d : host.proc.registry->defs)
    {
        if (d.type != pv::ParamDef::choice || d.id == "mod_src" || d.id == "mod_target")
            continue;
        for (int k = 0; k < d.choices.size(); ++k)
        {
            host.set (d.id, (float) k);
            const auto o = processTrapped (host, 6);
            EXPECT_TRUE (o.none()) << d.id << " = " << d.choices[k] << ": " << o;
        }
        host.set (d.id, d.defaultValue);
    }
}

TEST (RealtimeTrap, EveryMotionSourceOnEveryTargetAndBothDuckSourcesStayClean)
{
    TestHost host (2, rate, block);
    everythingOn (host);
    processTrapped (host, 8);
    const auto* sources = host.proc.registry->find ("mod_src");
    const auto* targets = host.proc.registry->find ("mod_target");
    ASSERT_NE (sources, nullptr);
    ASSERT_NE (targets, nullptr);
    host.set ("mod_depth", 1.0f);
    for (int src = 0; src < sources->choices.size(); ++src)
        for (int target = 0; target < targets->choices.size(); ++target)
        {
            host.set ("mod_src", (float) src);
            host.set ("mod_target", (float) target);
            const auto o = processTrapped (host, 6);
            EXPECT_TRUE (o.none()) << sources->choices[src] << " on " << targets->choices[target] << ": " << o;
        }
    for (int duck = 0; duck < 2; ++duck)
    {
        host.set ("duck_src", (float) duck);
        const auto o = processTrapped (host, 20);
        EXPECT_TRUE (o.none()) << "Duck source " << duck << ": " << o;
    }
}

TEST (RealtimeTrap, TheHistoryHearsAutomationOnTheAudioThreadWithoutLockingOrAllocating)
{
    // Hosts set parameters on their audio thread while automating; the
    // framework then calls our listener there. (Its own listener list lock
    // around that call is the framework's.)
    TestHost host;
    Offences o;
    std::thread audio (
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                AllocationTrap trap;
                host.proc.history.parameterValueChanged (i % 61, (float) (i % 7) / 7.0f);
                host.proc.history.parameterGestureChanged (i % 61, i % 2 == 0);
                o.add (trap);
            }
        });
    audio.join();
    EXPECT_TRUE (o.none()) << o;
}

TEST (RealtimeTrap, ImpulseResponseLoadsAndRestoresFromOtherThreadsLeaveTheAudioThreadClean)
{
    const auto folder = makeTempFolder ("orlune-rt");
    const juce::File files[] = { folder.getChildFile ("a.wav"), folder.getChildFile ("b.wav") };
    writeImpulseResponse (files[0], rate, 0.3);
    writeImpulseResponse (files[1], 44100.0, 1.0);

    TestHost host (2, rate, block);
    everythingOn (host);
    host.set ("fxM_rev_type", 4.0f); // convolution
    processTrapped (host, 8);

    // States with each response, and with the built-in hall.
    std::vector<juce::MemoryBlock> states;
    for (const auto& f : { files[0], juce::File(), files[1] })
    {
        if (f == juce::File())
            host.proc.chain.loadBuiltInHall();
        else
            ASSERT_TRUE (host.proc.loadImpulseResponseFile (f));
        juce::MemoryBlock b;
        host.proc.getStateInformation (b);
        states.push_back (b);
    }

    // The convolution's worker reads the files and builds the engines
    // meanwhile.
    const auto serviceMessages = [] (int ms) { juce::Thread::sleep (ms); };

    std::atomic<bool> stop { false };
    Offences o;
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            while (!stop.load())
            {
                const auto got = processTrapped (host, 4);
                o.allocations += got.allocations;
                o.locks += got.locks;
                o.systemCalls += got.systemCalls;
                if (o.first.empty())
                    o.first = got.first;
                blocks += 4;
            }
        });
    // From the message thread (this one) and from another thread.
    for (int round = 0; round < 3; ++round)
        for (const auto& f : files)
        {
            host.proc.loadImpulseResponseFile (f);
            serviceMessages (40);
        }
    std::atomic<bool> restored { false };
    std::thread restorer (
        [&]
        {
            for (int round = 0; round < 3; ++round)
                for (const auto& s : states)
                {
                    host.proc.setStateInformation (s.getData(), (int) s.getSize());
                    juce::Thread::sleep (30);
                }
            restored = true;
        });
    while (!restored.load())
        serviceMessages (5);
    restorer.join();
    // Audio runs on until the last load has surely been handed over and
    // taken up, however slow the machine.
    for (const int until = blocks.load() + 200; blocks.load() < until;)
        serviceMessages (5);
    stop = true;
    audio.join();
    EXPECT_TRUE (o.none()) << o;
    folder.deleteRecursively();
}
