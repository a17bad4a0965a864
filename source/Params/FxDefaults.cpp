/*
 * Builds an FxP from the registry's defaults, copying each float to its definition's byte offset.
 */
#include "Params/FxDefaults.h"

#include "Params/ParamDef.h"

#include <cstring>

namespace pv
{

FxP defaultFxP()
{
    FxP p;
    std::memset (&p, 0, sizeof (p));
    auto* bytes = reinterpret_cast<char*> (&p);
    // Offsets from 204 on lie past the FxP and are skipped.
    for (const auto& def : Registry::fxOnly().defs)
        if (def.offset + sizeof (float) <= sizeof (FxP))
            std::memcpy (bytes + def.offset, &def.defaultValue, sizeof (float));
    return p;
}

} // namespace pv
