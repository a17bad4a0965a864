/*
 * Builds the default record by feeding fillRecord each registry definition's own declared default.
 */
#include "Params/ParamRecord.h"

namespace pv
{

ParamRecord defaultRecord()
{
    ParamRecord record {};
    const auto& registry = Registry::fxOnly();
    fillRecord (record, registry, [&registry] (size_t i) { return registry.defs[i].defaultValue; });
    return record;
}

} // namespace pv
