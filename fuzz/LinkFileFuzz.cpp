// The family's shared link file is written by other processes, other
// versions and other products: reading it and merging our entry into it
// must survive anything.
#include "FuzzSupport.h"
#include "link/AnvexLink.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const juce::File file = juce::File::createTempFile ("Link.xml");
    file.replaceWithData (data, size);
    orlune::fuzz::checkLimitsHold (data, size, pv::linkFileLimits);
    if (auto root = pv::AnvexLink::readDocument (file))
    {
        const auto now = juce::Time::currentTimeMillis();
        pv::AnvexLink::refreshDocument (*root, "fuzz-self", "Orlune FX", now, false);
        const auto text = root->toString();
        pv::AnvexLink::refreshDocument (*root, "fuzz-self", "Orlune FX", now, true);
        if (text.isEmpty())
            __builtin_trap();
    }
    return 0;
}
