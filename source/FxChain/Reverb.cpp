#include "FxChain/FxChain.h"

namespace pv
{

// Not built yet: passes the signal unchanged.
void FxChain::processReverb (float*, float*, int, const FxP&) noexcept {}

void FxChain::loadImpulseResponse (const juce::File& file) { irName = file.getFileNameWithoutExtension(); }

void FxChain::loadBuiltInHall() { irName = "Built-in Hall"; }

} // namespace pv
