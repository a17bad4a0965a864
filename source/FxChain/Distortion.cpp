#include "FxChain/FxChain.h"

namespace pv
{

// Not built yet: passes the signal unchanged.
void FxChain::processDistortion (float*, float*, int, const FxP&) noexcept {}

} // namespace pv
