#pragma once

#include "FxChain/FxP.h"

namespace orlune::test
{

// An FxP holding every effect parameter's registry default (all modules off),
// as the processor would hand it to the chain before anything is touched.
pv::FxP defaultFxP();

} // namespace orlune::test
