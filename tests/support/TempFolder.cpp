/*
 * Makes uniquely named folders for tests; failure throws, so no caller goes on without one.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <stdexcept>

namespace orlune::test
{

juce::File makeTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp overwrites the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    return juce::File (juce::String (pattern));
}

} // namespace orlune::test
