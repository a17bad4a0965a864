#include "FxChain/FxChain.h"

namespace pv
{

void FxChain::Hilbert::process (float x, float& inPhase, float& quadrature) noexcept
{
    inPhase = x;
    quadrature = 0.0f;
}

// Not built yet: passes the signal unchanged.
void FxChain::processShifter (float*, float*, int, const FxP&) noexcept {}

} // namespace pv
