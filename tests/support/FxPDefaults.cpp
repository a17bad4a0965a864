#include "support/FxPDefaults.h"

#include "Params/FxDefaults.h"

namespace orlune::test
{

pv::FxP defaultFxP() { return pv::defaultFxP(); }

} // namespace orlune::test
