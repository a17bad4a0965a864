// Reading a chain file the user picked, whatever it holds.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = orlune::fuzz::processor();
    static const juce::File file = juce::File::createTempFile ("pvchain");
    file.replaceWithData (data, size);
    orlune::fuzz::checkLimitsHold (data, size, pv::chainFileLimits);
    p.loadChainFile (file);
    orlune::fuzz::processAndSave (p);
    return 0;
}
