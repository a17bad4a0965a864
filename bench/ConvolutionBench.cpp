// Convolution with a 3.5 s stereo response (the built-in hall's length): the
// framework's convolution, uniform and non-uniform, against our own
// PartitionedConvolution with several partition schemes. How the cost per
// frame depends on the scheme and on the length of the calls (Motion slices
// the block into calls of 32 samples), and how steady it is: the slowest
// block of 512 samples and the one-in-a-thousand block against the median.
//
//   build/bench/orlune-bench --benchmark_filter='convolution|partitioned'
#include "FxChain/PartitionedConvolution.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> hallLikeResponse()
{
    const int n = (int) (3.5 * rate);
    juce::AudioBuffer<float> ir (2, n);
    juce::Random random (42);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ir.setSample (ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-2.0f * (float) (i / rate)));
    return ir;
}

// Fresh noise at -6 dBFS in every channel of the block.
void refillWithNoise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, random.nextFloat() - 0.5f);
}

// Waits (processing silence, as a host would) until the background loader has
// handed the response over.
void waitForResponse (juce::dsp::Convolution& conv, juce::AudioBuffer<float>& block)
{
    for (int i = 0; i < 2000 && conv.getCurrentIRSize() < (int) (3.0 * rate); ++i)
    {
        block.clear();
        juce::dsp::AudioBlock<float> b (block);
        conv.process (juce::dsp::ProcessContextReplacing<float> (b));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// Arguments: head size for non-uniform partitioning (0 = the default, uniform), call length.
void convolution (benchmark::State& state)
{
    const int headSize = (int) state.range (0);
    const int call = (int) state.range (1);
    auto conv = headSize == 0
                    ? std::make_unique<juce::dsp::Convolution>()
                    : std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { headSize });
    conv->prepare ({ rate, 512, 2 });
    conv->loadImpulseResponse (hallLikeResponse(), rate, juce::dsp::Convolution::Stereo::yes,
                               juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    juce::AudioBuffer<float> block (2, 512);
    waitForResponse (*conv, block);
    if (conv->getCurrentIRSize() < (int) (3.0 * rate))
    {
        state.SkipWithError ("the response was not loaded");
        return;
    }

    juce::Random random (1);
    for (auto _ : state)
    {
        state.PauseTiming();
        refillWithNoise (block, random);
        state.ResumeTiming();
        juce::dsp::AudioBlock<float> whole (block);
        for (int start = 0; start < 512; start += call)
        {
            auto part = whole.getSubBlock ((size_t) start, (size_t) call);
            conv->process (juce::dsp::ProcessContextReplacing<float> (part));
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * 512.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times every one of `blocks` calls of 512 samples and reports the worst and
// the one-in-a-thousand call against the median (the steadiness a host sees).
template <typename Process> void blockSpread (benchmark::State& state, Process&& process, int blocks = 20000)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (7);
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
    {
        refillWithNoise (block, random);
        const auto start = std::chrono::steady_clock::now();
        process (block);
        times.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p999_over_median"] = times[times.size() - times.size() / 1000 - 1] / median;
    state.counters["worst_over_median"] = times.back() / median;
}

const std::vector<int> schemes[] = {
    { 32, 256, 2048 }, // the reverb's: the same work in every 512-sample call
    { 32, 256, 2048, 8192 }, { 32, 256, 4096 }, { 32, 256, 1024, 8192 }, { 32, 256, 2048, 16384 },
};

// Arguments: scheme (index into schemes), call length.
void partitioned (benchmark::State& state)
{
    const auto& sizes = schemes[state.range (0)];
    const int call = (int) state.range (1);
    pv::PartitionedConvolution conv (hallLikeResponse(), sizes);
    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (1);
    for (auto _ : state)
    {
        state.PauseTiming();
        refillWithNoise (block, random);
        state.ResumeTiming();
        for (int start = 0; start < 512; start += call)
            conv.process (block.getWritePointer (0, start), block.getWritePointer (1, start), call);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * 512.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (partitioned)
    ->ArgNames ({ "scheme", "call" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 512, 32 } })
    ->Unit (benchmark::kMicrosecond);

void partitionedSpread (benchmark::State& state)
{
    pv::PartitionedConvolution conv (hallLikeResponse(), schemes[state.range (0)]);
    for (auto _ : state)
        blockSpread (state, [&] (juce::AudioBuffer<float>& b)
                     { conv.process (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples()); });
}
BENCHMARK (partitionedSpread)->ArgName ("scheme")->DenseRange (0, 4)->Iterations (1)->Unit (benchmark::kMillisecond);

void frameworkSpread (benchmark::State& state)
{
    juce::dsp::Convolution conv (juce::dsp::Convolution::NonUniform { (int) state.range (0) });
    conv.loadImpulseResponse (hallLikeResponse(), rate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    conv.prepare ({ rate, 512, 2 }); // installs the response at once
    for (auto _ : state)
        blockSpread (state,
                     [&] (juce::AudioBuffer<float>& b)
                     {
                         juce::dsp::AudioBlock<float> whole (b);
                         conv.process (juce::dsp::ProcessContextReplacing<float> (whole));
                     });
}
BENCHMARK (frameworkSpread)->ArgName ("head")->Arg (8192)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK (convolution)
    ->ArgNames ({ "head", "call" })
    ->Args ({ 0, 512 })
    ->Args ({ 0, 32 })
    ->Args ({ 2048, 512 })
    ->Args ({ 2048, 32 })
    ->Args ({ 8192, 512 })
    ->Args ({ 8192, 32 })
    ->Unit (benchmark::kMicrosecond);
} // namespace
