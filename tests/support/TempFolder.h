#pragma once

#include <juce_core/juce_core.h>

namespace orlune::test
{

// A new, empty folder of our own under the temp directory, made atomically
// (mkdtemp), so tests running in parallel processes never share one.
juce::File makeTempFolder (const juce::String& prefix);

} // namespace orlune::test
