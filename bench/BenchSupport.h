#pragma once

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <vector>

namespace orlune::bench
{

constexpr double sampleRate = 48000.0;

// A stereo noise source and a work block; each iteration copies one block of
// the source into the work block, so the copy alone is the baseline.
struct StereoBlock
{
    explicit StereoBlock (int frames) : n (frames)
    {
        juce::Random r (1);
        for (auto* ch : { &srcL, &srcR })
        {
            ch->resize ((size_t) frames);
            for (auto& v : *ch)
                v = 0.5f * (2.0f * r.nextFloat() - 1.0f);
        }
        left.resize ((size_t) frames);
        right.resize ((size_t) frames);
    }

    void refill() noexcept
    {
        std::copy (srcL.begin(), srcL.end(), left.begin());
        std::copy (srcR.begin(), srcR.end(), right.begin());
    }

    int n;
    std::vector<float> srcL, srcR, left, right;
};

// Wall-clock nanoseconds per stereo frame over the timed loop, as a plain
// number (a Google Benchmark rate counter would print it with a seconds unit).
template <typename Body> void timePerFrame (benchmark::State& state, int frames, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    const auto total = (double) state.iterations() * frames;
    state.SetItemsProcessed ((int64_t) total);
    state.counters["ns_per_frame"] = total > 0.0 ? elapsed / total : 0.0;
}

} // namespace orlune::bench
