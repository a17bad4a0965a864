// setStateInformation with whatever a host (or a damaged project) hands over.
// The first byte picks the form: even, the rest is the host's bytes as they
// are; odd, the rest is state text inside a well-formed binary wrapping.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = orlune::fuzz::processor();
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        p.setStateInformation (data + 1, (int) (size - 1));
    else
    {
        orlune::fuzz::checkLimitsHold (data + 1, size - 1, pv::hostStateLimits);
        const auto block = orlune::fuzz::wrapAsHostState (data + 1, size - 1);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
    orlune::fuzz::processAndSave (p);
    return 0;
}
