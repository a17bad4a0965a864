// Cost of the reverb, EQ, compressor and utility, and of the whole rack with
// every module on, at 48 kHz stereo in host-sized (512) and Motion-sized (32)
// calls. "per_frame" is the time for one stereo sample frame; the fresh copy
// of the input each call costs well under 1% of it.

#include "FxChain/FxChain.h"
#include "Params/ParamRecord.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// A chain set up as the processor sets it up, fed a second of stereo noise
// round and round.
struct Bench
{
    std::unique_ptr<pv::FxChain> chain = std::make_unique<pv::FxChain>();
    pv::FxP p = pv::defaultFxP();
    std::vector<float> sourceL, sourceR, l, r;
    int pos = 0;

    explicit Bench (int block)
    {
        chain->loadBuiltInHall();
        chain->prepare (rate, block);
        juce::Random random (7);
        for (int i = 0; i < (int) rate; ++i)
        {
            sourceL.push_back (0.5f * (2.0f * random.nextFloat() - 1.0f));
            sourceR.push_back (0.5f * (2.0f * random.nextFloat() - 1.0f));
        }
        l.resize ((size_t) block);
        r.resize ((size_t) block);
    }

    template <typename Stages> void run (benchmark::State& state, int block, Stages&& stages)
    {
        juce::ScopedNoDenormals noDenormals;
        for (auto _ : state)
        {
            if (pos + block > (int) sourceL.size())
                pos = 0;
            std::copy (sourceL.begin() + pos, sourceL.begin() + pos + block, l.begin());
            std::copy (sourceR.begin() + pos, sourceR.begin() + pos + block, r.begin());
            pos += block;
            stages (l.data(), r.data());
            benchmark::DoNotOptimize (l.data());
            benchmark::DoNotOptimize (r.data());
        }
        state.counters["per_frame"] = benchmark::Counter (
            (double) block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    void runStage (benchmark::State& state, int stage, int block)
    {
        run (state, block,
             [&] (float* left, float* right) { chain->processStage (stage, left, right, block, p, 128.0); });
    }
};

const char* const reverbTypes[] = { "Room", "Plate", "Hall", "Vast", "Convolution" };

void reverb (benchmark::State& state)
{
    const int type = (int) state.range (0), block = (int) state.range (1);
    Bench b (block);
    b.p.rev_on = 1.0f;
    b.p.rev_type = (float) type;
    b.p.rev_mix = 0.5f;
    state.SetLabel (reverbTypes[type]);
    b.runStage (state, pv::stageReverb, block);
}
BENCHMARK (reverb)->ArgNames ({ "type", "block" })->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 512, 32 } });

void eq (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Bench b (block);
    b.p.eq_on = 1.0f;
    b.p.eq_low = 4.0f;
    b.p.eq_mid = -3.0f;
    b.p.eq_high = 2.0f;
    b.runStage (state, pv::stageEq, block);
}
BENCHMARK (eq)->ArgName ("block")->Arg (512)->Arg (32);

void compressor (benchmark::State& state)
{
    const int mode = (int) state.range (0), block = (int) state.range (1);
    Bench b (block);
    b.p.comp_on = 1.0f;
    b.p.comp_mode = (float) mode;
    state.SetLabel (mode == 0 ? "Single Band" : "Multiband (OTT)");
    b.runStage (state, pv::stageCompressor, block);
}
BENCHMARK (compressor)->ArgNames ({ "mode", "block" })->ArgsProduct ({ { 0, 1 }, { 512, 32 } });

void utility (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Bench b (block);
    b.p.util_on = 1.0f;
    b.p.util_mono = 120.0f;
    b.p.util_hp = 40.0f;
    b.p.util_lp = 16000.0f;
    b.p.util_width = 1.3f;
    b.p.util_pan = 0.2f;
    state.SetLabel ("mono bass, both filters");
    b.runStage (state, pv::stageUtility, block);
}
BENCHMARK (utility)->ArgName ("block")->Arg (512)->Arg (32);

// All nine stages through processStage, every module switched on at its
// default settings (Hall reverb, single-band compressor).
void rackAllOn (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Bench b (block);
    for (float* on : { &b.p.dist_on, &b.p.shift_on, &b.p.chor_on, &b.p.phas_on, &b.p.dly_on, &b.p.rev_on, &b.p.eq_on,
                       &b.p.comp_on, &b.p.util_on })
        *on = 1.0f;
    b.run (state, block,
           [&] (float* left, float* right)
           {
               for (int stage = 0; stage < pv::numStages; ++stage)
                   b.chain->processStage (stage, left, right, block, b.p, 128.0);
           });
}
BENCHMARK (rackAllOn)->ArgName ("block")->Arg (512)->Arg (32);

} // namespace
