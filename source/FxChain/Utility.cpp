#include "FxChain/FxChain.h"

namespace pv
{

// Not built yet: passes the signal unchanged.
void FxChain::processUtility (float*, float*, int, const FxP&) noexcept {}

} // namespace pv
