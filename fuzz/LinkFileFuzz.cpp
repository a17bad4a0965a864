// The family's shared link file is written by other processes, other
// versions and other products: reading it and merging our entry into it
// must survive anything, and what we write back must load again.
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
        const auto bytes = pv::AnvexLink::writtenForm (*root, { "fuzz-self" });
        if (!bytes)
            __builtin_trap();
        file.replaceWithData (bytes->getData(), bytes->getSize());
        auto again = pv::AnvexLink::readDocument (file);
        if (again == nullptr)
            __builtin_trap();
        bool own = false;
        for (auto* m : again->getChildIterator())
            own = own || m->getStringAttribute ("id") == "fuzz-self";
        if (!own)
            __builtin_trap();
        pv::AnvexLink::refreshDocument (*again, "fuzz-self", "Orlune FX", now, true);
    }
    return 0;
}
