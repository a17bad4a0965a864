#pragma once

#include "FxChain/FxP.h"

namespace pv
{

// The processor's parameter record: one float per registry definition, in
// registry order. The first 51 fields are exactly an FxP.
struct ParamRecord
{
    FxP fx;
    float input, output;
    float mod_src, mod_rate, mod_depth, mod_target;
    float duck_on, duck_src, duck_amt, duck_rel;
};

static_assert (sizeof (ParamRecord) == 61 * sizeof (float), "the record holds 61 packed floats");

} // namespace pv
