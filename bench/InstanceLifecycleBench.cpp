// What a session of many instances pays around the audio: making an instance
// ready (construction, prepare and its first block, with another instance
// alive) and where that goes, destroying it, saving its state on the host's
// thread, and the memory each added instance keeps, new and with the
// convolution heard.
#include "FxChain/convolution/ConvolutionReverb.h"
#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void firstBlock (PulsanvexFxProcessor& proc)
{
    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
}

void setPlain (PulsanvexFxProcessor& proc, const char* id, float value)
{
    auto* p = proc.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

std::unique_ptr<PulsanvexFxProcessor> readyInstance()
{
    auto proc = std::make_unique<PulsanvexFxProcessor>();
    proc->prepareToPlay (rate, block);
    firstBlock (*proc);
    return proc;
}

void createActivateFirstBlock (benchmark::State& state)
{
    const auto other = readyInstance();
    for (auto _ : state)
    {
        auto proc = readyInstance();
        state.PauseTiming();
        proc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (createActivateFirstBlock)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void destroy (benchmark::State& state)
{
    const auto other = readyInstance();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto proc = readyInstance();
        state.ResumeTiming();
        proc.reset();
    }
}
BENCHMARK (destroy)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void stateSave (benchmark::State& state)
{
    const auto proc = readyInstance();
    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        proc->getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
}
BENCHMARK (stateSave)->Unit (benchmark::kMicrosecond);

double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// Resident memory per added instance over ten added to one already there;
// with the convolution heard, each builds its engine for the built-in hall.
void memoryPerInstance (benchmark::State& state)
{
    const bool convolution = state.range (0) != 0;
    constexpr int added = 10;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<PulsanvexFxProcessor>> instances;
        instances.push_back (readyInstance());
        const auto settle = [&]
        {
            for (auto& p : instances)
            {
                if (convolution)
                    p->chain.waitForImpulseResponse();
                firstBlock (*p);
            }
        };
        if (convolution)
            setPlain (*instances.front(), "fxM_rev_type", (float) pv::ReverbType::convolution);
        settle();
        const double before = residentMiB();
        for (int i = 0; i < added; ++i)
        {
            instances.push_back (readyInstance());
            if (convolution)
                setPlain (*instances.back(), "fxM_rev_type", (float) pv::ReverbType::convolution);
        }
        settle();
        state.counters["MiB_per_instance"] = (residentMiB() - before) / added;
    }
}
BENCHMARK (memoryPerInstance)->Arg (0)->Arg (1)->ArgNames ({ "convolution" })->Iterations (1);

// Where making an instance ready goes, phase by phase, with another alive:
// the median time of each over twenty new instances and the resident memory
// each adds, beside what the delay lines alone hold (eight seconds of each
// channel, written in prepare).
void createPhases (benchmark::State& state)
{
    constexpr int count = 20;
    const auto other = readyInstance();
    for (auto _ : state)
    {
        using clock = std::chrono::steady_clock;
        std::vector<double> times[3];
        double kib[3] = {};
        std::vector<std::unique_ptr<PulsanvexFxProcessor>> instances;
        for (int i = 0; i < count; ++i)
        {
            double rss = residentMiB();
            auto t = clock::now();
            const auto phase = [&] (int k)
            {
                const auto now = clock::now();
                const double nowRss = residentMiB();
                times[k].push_back (std::chrono::duration<double, std::milli> (now - t).count());
                kib[k] += (nowRss - rss) * 1024.0 / count;
                rss = nowRss;
                t = clock::now();
            };
            instances.push_back (std::make_unique<PulsanvexFxProcessor>());
            phase (0);
            instances.back()->prepareToPlay (rate, block);
            phase (1);
            firstBlock (*instances.back());
            phase (2);
        }
        const char* names[] = { "construct", "prepare", "first_block" };
        for (int k = 0; k < 3; ++k)
        {
            std::sort (times[k].begin(), times[k].end());
            state.counters[std::string (names[k]) + "_ms"] = times[k][count / 2];
            state.counters[std::string (names[k]) + "_KiB"] = kib[k];
        }
        const auto& chain = instances.back()->chain;
        state.counters["delay_lines_KiB"] = 2.0 * chain.delay.lineLength() * sizeof (float) / 1024.0;
    }
}
BENCHMARK (createPhases)->Iterations (1)->Unit (benchmark::kMillisecond);

// Worker wake-ups over a second with ten idle instances (none expected).
void idleWakeUps (benchmark::State& state)
{
    std::vector<std::unique_ptr<PulsanvexFxProcessor>> instances;
    for (int i = 0; i < 10; ++i)
        instances.push_back (readyInstance());
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    for (auto _ : state)
    {
        const auto before = pv::ConvolutionReverb::workerWakeUps();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        state.counters["worker_wakeups_per_s"] = (double) (pv::ConvolutionReverb::workerWakeUps() - before);
    }
}
BENCHMARK (idleWakeUps)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
