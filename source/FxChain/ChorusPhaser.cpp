#include "FxChain/FxChain.h"

namespace pv
{

// Not built yet: pass the signal unchanged.
void FxChain::processChorus (float*, float*, int, const FxP&) noexcept {}
void FxChain::processPhaser (float*, float*, int, const FxP&) noexcept {}

} // namespace pv
