#include "FxPlugin/PluginProcessor.h"

// Host state and chain files (placeholder until the state issue lands).

std::unique_ptr<juce::XmlElement> PulsanvexFxProcessor::stateXml()
{
    auto state = apvts.copyState();
    state.setProperty ("ir", irPath, nullptr);
    juce::StringArray order;
    for (int s : pv::unpackOrder (chain.order.load()))
        order.add (juce::String (s));
    state.setProperty ("order", order.joinIntoString (","), nullptr);
    return state.createXml();
}

void PulsanvexFxProcessor::applyState (const juce::ValueTree& tree) { apvts.replaceState (tree); }

void PulsanvexFxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = stateXml())
        copyXmlToBinary (*xml, destData);
}

void PulsanvexFxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        applyState (juce::ValueTree::fromXml (*xml));
}

juce::File PulsanvexFxProcessor::chainFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orlune Audio/Orlune FX/Chains");
}
