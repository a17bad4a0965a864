// What a session of many instances pays around the audio: making an instance
// ready (construction, prepare and its first block, with another instance
// alive), destroying it, saving its state on the host's thread, and the
// memory each added instance keeps, new and with the convolution heard.
#include "FxChain/ConvolutionReverb.h"
#include "FxPlugin/PluginProcessor.h"
#include "Params/Choices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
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
