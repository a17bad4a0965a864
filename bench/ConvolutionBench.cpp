// Convolution with a 3.5 s stereo response (the built-in hall's length): the
// framework's convolution, uniform and non-uniform, against our own
// PartitionedConvolution with several partition schemes. How the cost per
// frame depends on the scheme and on the length of the calls (Motion slices
// the block into calls of 32 samples), and how steady it is: the slowest
// block of 512 samples and the one-in-a-thousand block against the median.
//
//   build/bench/orlune-bench --benchmark_filter='convolution|partitioned'
//
// At every rate: the built-in hall and long responses at 44.1 to 768 kHz,
// with the three levels of 48 kHz responses against the levels chosen for
// the length (and the reverb's cap in taps), in CPU seconds per second of
// audio, the worst and one-in-a-thousand 512-sample call over the median,
// and the engine's memory.
//
//   build/bench/orlune-bench --benchmark_filter=atEveryRate
#include "FxChain/convolution/BuiltInHall.h"
#include "FxChain/convolution/ConvolutionReverb.h"
#include "FxChain/convolution/PartitionedConvolution.h"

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
// The calls' summed time goes to *busy when given. With a period (in calls),
// the median call at each position in the period over the median of all
// goes to "position_spread" (the slowest position) and "position_low" (the
// fastest): how evenly the engine spreads its work, apart from the machine.
template <typename Process>
void blockSpread (benchmark::State& state, Process&& process, int blocks = 20000, double* busy = nullptr,
                  int period = 0)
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
    if (busy != nullptr)
    {
        *busy = 0.0;
        for (double t : times)
            *busy += 1.0e-6 * t;
    }
    std::vector<double> positionMedians;
    for (int p = 0; p < period; ++p)
    {
        std::vector<double> at;
        for (size_t i = (size_t) p; i < times.size(); i += (size_t) period)
            at.push_back (times[i]);
        std::nth_element (at.begin(), at.begin() + (ptrdiff_t) (at.size() / 2), at.end());
        positionMedians.push_back (at[at.size() / 2]);
    }
    std::sort (times.begin(), times.end());
    const double median = times[times.size() / 2];
    if (!positionMedians.empty())
    {
        state.counters["position_spread"] = *std::max_element (positionMedians.begin(), positionMedians.end()) / median;
        state.counters["position_low"] = *std::min_element (positionMedians.begin(), positionMedians.end()) / median;
    }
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

// Arguments: response (0 the built-in hall, else its length in seconds of
// decaying noise), rate in Hz, levels (0 the three of 48 kHz responses,
// 1 those chosen for the length, the response cut as the reverb cuts it).
void atEveryRate (benchmark::State& state)
{
    const int seconds = (int) state.range (0);
    const double at = (double) state.range (1);
    const bool chosen = state.range (2) != 0;
    juce::AudioBuffer<float> ir;
    if (seconds == 0)
        ir = pv::makeBuiltInHall (at);
    else
    {
        ir.setSize (2, (int) (seconds * at));
        juce::Random random (42);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* to = ir.getWritePointer (ch);
            for (int i = 0; i < ir.getNumSamples(); ++i)
                to[i] = (2.0f * random.nextFloat() - 1.0f) * std::exp (-0.5f * (float) (i / at));
        }
    }
    if (chosen && ir.getNumSamples() > pv::ConvolutionReverb::longestResponse)
        ir.setSize (2, pv::ConvolutionReverb::longestResponse, true);
    const auto sizes =
        chosen ? pv::PartitionedConvolution::sizesFor (ir.getNumSamples()) : pv::PartitionedConvolution::defaultSizes();
    const auto conv = std::make_unique<pv::PartitionedConvolution> (ir, sizes);
    ir.setSize (0, 0);

    // Two seconds of audio, at least 2000 calls for the one-in-a-thousand,
    // and at least 15 periods of the largest level for its positions.
    const int period = std::max (1, sizes.back() / 512);
    const int blocks = std::max ({ 2000, (int) (2.0 * at / 512.0), 15 * period });
    for (auto _ : state)
    {
        double busy = 0.0;
        blockSpread (
            state,
            [&] (juce::AudioBuffer<float>& b)
            { conv->process (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples()); },
            blocks, &busy, period);
        state.counters["cpu_s_per_s"] = busy / (blocks * 512.0 / at);
    }
    state.counters["MB"] = (double) conv->footprint() / 1.0e6;
}
BENCHMARK (atEveryRate)
    ->ArgNames ({ "s", "Hz", "chosen" })
    ->Apply (
        [] (benchmark::internal::Benchmark* b)
        {
            // The three levels with 30 s above 192 kHz would take minutes and
            // most of a gigabyte: left out.
            for (int seconds : { 0, 10, 30 })
                for (int hz : { 44100, 48000, 96000, 192000, 384000, 768000 })
                    for (int chosen : { 0, 1 })
                        if (chosen == 1 || seconds < 30 || hz <= 192000)
                            b->Args ({ seconds, hz, chosen });
        })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
} // namespace
