#include "FxChain/FxChain.h"

namespace pv
{

// Not built yet: passes the signal unchanged.
void FxChain::processDelay (float*, float*, int, const FxP& p, double) noexcept
{
    if (! isOn (p.dly_on))
        delayTime = -1.0f;
}

} // namespace pv
