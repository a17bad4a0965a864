/*
 * Builds an FxP by zeroing it and copying each registry default in as a float at its byte offset,
 * skipping offsets that would run past the end.
 */
#include "support/FxPDefaults.h"

#include "Params/ParamDef.h"

#include <cstring>

namespace orlune::test
{

pv::FxP defaultFxP()
{
    pv::FxP p;
    std::memset (&p, 0, sizeof (p));
    auto* bytes = reinterpret_cast<char*> (&p);
    for (const auto& def : pv::Registry::fxOnly().defs)
        if (def.offset + sizeof (float) <= sizeof (pv::FxP))
            std::memcpy (bytes + def.offset, &def.defaultValue, sizeof (float));
    return p;
}

} // namespace orlune::test
