#include "BenchSupport.h"

using namespace orlune::bench;

// Pass-through: copying a stereo block, the floor every module is measured against.
static void Baseline_CopyStereoBlock (benchmark::State& state)
{
    StereoBlock block ((int) state.range (0));
    timePerFrame (state, block.n,
                  [&block]
                  {
                      block.refill();
                      benchmark::DoNotOptimize (block.left.data());
                      benchmark::DoNotOptimize (block.right.data());
                      benchmark::ClobberMemory();
                  });
}
BENCHMARK (Baseline_CopyStereoBlock)->Arg (512)->Arg (32);
