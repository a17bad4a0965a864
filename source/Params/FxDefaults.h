#pragma once

#include "FxChain/FxP.h"

namespace pv
{

// Every effect parameter at its declared default (every module off): what the
// chain sees before anything is touched. For tools, tests and benchmarks.
FxP defaultFxP();

} // namespace pv
