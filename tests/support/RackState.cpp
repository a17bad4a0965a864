/*
 * Sets three parameters on a fresh processor and serialises what it then holds.
 */
#include "support/RackState.h"

#include "FxPlugin/PluginProcessor.h"

namespace orlune::test
{

juce::String neutralRackStateBase64()
{
    PulsanvexFxProcessor proc;
    for (auto [id, v] : { std::pair { "fxM_dly_on", 0.0f }, { "fxM_rev_on", 0.0f }, { "output", -6.0f } })
    {
        auto* p = proc.apvts.getParameter (id);
        // The setter takes the normalised 0 to 1 range, so plain values such as -6 are converted
        // first.
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    return state.toBase64Encoding();
}

} // namespace orlune::test
