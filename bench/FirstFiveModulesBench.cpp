// Cost of Distortion, Frequency Shifter, Chorus, Phaser and Delay, one module
// at a time, at 48 kHz stereo in host-sized (512) and Motion-sized (32) calls.
#include "BenchSupport.h"

#include "FxChain/FxChain.h"
#include "Params/ParamRecord.h"

#include <cstring>
#include <memory>

using namespace orlune::bench;

namespace
{
// One module at its registry defaults (switched on, in the given mode), fed a
// fresh copy of stereo noise every call, at 48 kHz with denormals flushed as
// the processor runs.
void runModule (benchmark::State& state, int stage, float pv::FxP::*onSwitch, float pv::FxP::*modeField = nullptr,
                float mode = 0.0f)
{
    juce::ScopedNoDenormals noDenormals;
    auto chain = std::make_unique<pv::FxChain>();
    chain->prepare (sampleRate, 512);
    auto p = pv::defaultFxP();
    p.*onSwitch = 1.0f;
    if (modeField != nullptr)
        p.*modeField = mode;

    StereoBlock block ((int) state.range (0));
    timePerFrame (state, block.n,
                  [&]
                  {
                      block.refill();
                      chain->processStage (stage, block.left.data(), block.right.data(), block.n, p, 120.0);
                      benchmark::DoNotOptimize (block.left.data());
                      benchmark::ClobberMemory();
                  });
}
} // namespace

static void Distortion_Tube (benchmark::State& s)
{
    runModule (s, pv::stageDistortion, &pv::FxP::dist_on);
}
static void Distortion_Bitcrush (benchmark::State& s)
{
    runModule (s, pv::stageDistortion, &pv::FxP::dist_on, &pv::FxP::dist_mode, 3.0f);
}
static void FrequencyShifter_BodeStereo (benchmark::State& s)
{
    runModule (s, pv::stageShifter, &pv::FxP::shift_on, &pv::FxP::shift_mode, 2.0f);
}
static void Chorus (benchmark::State& s)
{
    runModule (s, pv::stageChorus, &pv::FxP::chor_on);
}
static void Phaser (benchmark::State& s)
{
    runModule (s, pv::stagePhaser, &pv::FxP::phas_on);
}
static void Delay_PingPong (benchmark::State& s)
{
    runModule (s, pv::stageDelay, &pv::FxP::dly_on, &pv::FxP::dly_mode, 1.0f);
}
static void Delay_Tape (benchmark::State& s)
{
    runModule (s, pv::stageDelay, &pv::FxP::dly_on, &pv::FxP::dly_mode, 2.0f);
}

BENCHMARK (Distortion_Tube)->Arg (512)->Arg (32);
BENCHMARK (Distortion_Bitcrush)->Arg (512)->Arg (32);
BENCHMARK (FrequencyShifter_BodeStereo)->Arg (512)->Arg (32);
BENCHMARK (Chorus)->Arg (512)->Arg (32);
BENCHMARK (Phaser)->Arg (512)->Arg (32);
BENCHMARK (Delay_PingPong)->Arg (512)->Arg (32);
BENCHMARK (Delay_Tape)->Arg (512)->Arg (32);
