// The framework's convolution with a 3.5 s stereo response (the built-in
// hall's length) as the reverb prepares it, against the non-uniform
// partitioning the framework also offers: how the cost per frame depends on
// the partitioning and on the length of the calls (Motion slices the block
// into calls of 32 samples).
#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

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
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);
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
