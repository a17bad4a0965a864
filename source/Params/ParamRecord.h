#pragma once

#include "Params/FxP.h"
#include "Params/ParamDef.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace pv
{

// The processor's parameter record: one float per registry definition, in
// registry order, each the parameter's plain value. The first 51 fields are
// exactly an FxP; the rest are the processor's own.
struct ParamRecord
{
    FxP fx;
    float input, output;                            // dB, -24..+24
    float mod_src, mod_rate, mod_depth, mod_target; // MotionSource, SyncDiv, -1..+1, MotionTarget
    float duck_on, duck_src, duck_amt, duck_rel;    // switch, DuckSource, 0..1 dip, release in s
};

static_assert (sizeof (ParamRecord) == 61 * sizeof (float), "the record holds 61 packed floats");

// Where a field lives in the record, as the registry's definitions store it.
#define PV_RECORD_OFFSET(field) ((std::uint64_t) offsetof (::pv::ParamRecord, field))

// Writes every definition's value into its field of the record: valueOf(i)
// gives the plain value of definition i. A value that is not finite counts as
// the definition's default, so no NaN or infinity ever reaches a module.
// Real-time safe: no allocation, no lock.
template <typename ValueOf> void fillRecord (ParamRecord& record, const Registry& registry, ValueOf&& valueOf) noexcept
{
    auto* bytes = reinterpret_cast<char*> (&record);
    for (size_t i = 0; i < registry.defs.size(); ++i)
    {
        const auto& def = registry.defs[i];
        float v = valueOf (i);
        if (!std::isfinite (v))
            v = def.defaultValue;
        if (def.offset + sizeof (float) <= sizeof (ParamRecord))
            std::memcpy (bytes + def.offset, &v, sizeof (float));
    }
}

// Every parameter of the product's registry at its declared default: what a
// fresh parameter set gives (every module off). For tools, tests and benchmarks.
ParamRecord defaultRecord();
inline FxP defaultFxP()
{
    return defaultRecord().fx;
}

} // namespace pv
