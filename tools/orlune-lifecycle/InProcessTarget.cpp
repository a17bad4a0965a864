#include "orlune-lifecycle/Lifecycle.h"

// createPluginFilter(), the factory every wrapper calls, is declared by the
// framework and defined by the plug-in.

namespace orlune::lifecycle
{

Target inProcessTarget()
{
    return { "Orlune FX (in process)",
             [] (juce::String&) { return std::unique_ptr<juce::AudioProcessor> (createPluginFilter()); }, false,
             nullptr };
}

} // namespace orlune::lifecycle
