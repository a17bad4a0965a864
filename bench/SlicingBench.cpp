// What the 32-sample slicing of Motion and Duck costs the whole rack, measured
// against the same rack run as one slice per block; and what it costs to
// create and prepare an instance.
#include "FxPlugin/PluginProcessor.h"
#include "common/SongPlayHead.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

enum class Modulation
{
    off,
    lfo,
    lfoAndDuck
};

// A new instance's rack (Delay and Reverb on) with a stereo sidechain, fed a
// steady tone, with Motion and Duck as asked.
struct Rig
{
    explicit Rig (Modulation mode)
    {
        auto layout = proc.getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        proc.setBusesLayout (layout);
        proc.setPlayHead (&head);
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);

        set ("mod_src", mode == Modulation::off ? 0.0f : 1.0f); // LFO (in time)
        set ("mod_rate", 5.0f);                                 // 1/4
        set ("mod_target", 6.0f);                               // Reverb mix
        set ("mod_depth", 0.5f);
        set ("duck_on", mode == Modulation::lfoAndDuck ? 1.0f : 0.0f);

        buffer.setSize (4, blockSize);
        source.setSize (4, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / 48000.0f);
            for (int ch = 0; ch < 4; ++ch)
                source.setSample (ch, i, x);
        }
    }

    ~Rig() { proc.setPlayHead (nullptr); }

    void set (const char* id, float v)
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    void block()
    {
        buffer.makeCopyOf (source, true);
        proc.processBlock (buffer, midi);
        head.advance (blockSize);
    }

    PulsanvexFxProcessor proc;
    orlune::SongPlayHead head { 120.0, sampleRate };
    juce::AudioBuffer<float> buffer, source;
    juce::MidiBuffer midi;
};

void setRealtimeCounter (benchmark::State& state)
{
    // Seconds of 48 kHz audio processed per second of CPU time.
    state.counters["audio_seconds"] =
        benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProcessBlock (benchmark::State& state, Modulation mode)
{
    Rig rig (mode);
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    setRealtimeCounter (state);
}

BENCHMARK_CAPTURE (BM_ProcessBlock, motion_off_one_slice, Modulation::off);
BENCHMARK_CAPTURE (BM_ProcessBlock, motion_lfo_sliced, Modulation::lfo);
BENCHMARK_CAPTURE (BM_ProcessBlock, motion_lfo_and_duck_sliced, Modulation::lfoAndDuck);

// Both racks side by side in one loop, so the ratio is measured under the
// same machine load instead of across two runs.
void BM_SlicedOverUnslicedRatio (benchmark::State& state)
{
    Rig sliced (Modulation::lfo);
    Rig whole (Modulation::off);
    using clock = std::chrono::steady_clock;
    clock::duration slicedTime {}, wholeTime {};
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        sliced.block();
        const auto t1 = clock::now();
        whole.block();
        const auto t2 = clock::now();
        slicedTime += t1 - t0;
        wholeTime += t2 - t1;
    }
    const double ratio = std::chrono::duration<double> (slicedTime).count() /
                         std::max (1.0e-12, std::chrono::duration<double> (wholeTime).count());
    state.counters["sliced_over_unsliced"] = ratio;
}

BENCHMARK (BM_SlicedOverUnslicedRatio);

void BM_ConstructAndPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto proc = std::make_unique<PulsanvexFxProcessor>();
        proc->setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc->prepareToPlay (sampleRate, blockSize);
        benchmark::DoNotOptimize (proc.get());
        state.PauseTiming(); // destruction is not part of start-up
        proc.reset();
        state.ResumeTiming();
    }
}

BENCHMARK (BM_ConstructAndPrepare)->Unit (benchmark::kMillisecond);

} // namespace
