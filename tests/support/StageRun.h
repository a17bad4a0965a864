#pragma once

#include "FxChain/FxChain.h"

#include <vector>

namespace orlune::test
{

// Runs one stage of the chain over whole signals in calls of callSize samples,
// the way the processor slices a block.
void runStage (pv::FxChain& chain, int stage, std::vector<float>& left, std::vector<float>& right, const pv::FxP& p,
               double bpm = 120.0, int callSize = 512);

// A signal of length samples with a single unit sample at position at.
std::vector<float> impulse (int length, int at = 0, float height = 1.0f);

} // namespace orlune::test
