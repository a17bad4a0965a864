#pragma once

#include "FxChain/FxChain.h"

#include <vector>

namespace orlune::test
{

enum class Denormals
{
    flushed, // as the processor's block processing runs
    kept     // gradual underflow: a decaying memory reaches exactly 0
};

// Runs one stage of the chain over whole signals in calls of callSize samples,
// the way the processor slices a block.
void runStage (pv::FxChain& chain, int stage, std::vector<float>& left, std::vector<float>& right, const pv::FxP& p,
               double bpm = 120.0, int callSize = 512, Denormals denormals = Denormals::flushed);

// A signal of length samples with a single unit sample at position at.
std::vector<float> impulse (int length, int at = 0, float height = 1.0f);

} // namespace orlune::test
