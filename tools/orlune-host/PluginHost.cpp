#include "orlune-host/PluginHost.h"

namespace orlune
{

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& bundlePath, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    const juce::File bundle (bundlePath);
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundlePath;
        return nullptr;
    }
    for (auto* format : formats.getFormats())
    {
        if (!format->fileMightContainThisPluginType (bundle.getFullPathName()))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            continue;
        auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
        if (instance != nullptr)
            return instance;
    }
    if (error.isEmpty())
        error = "no VST3 or LV2 plug-in found in " + bundlePath;
    return nullptr;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    // VST3 hosts see numeric ids (JUCE hashes ours), so the name serves too.
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == id)
                return p;
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == id)
            return p;
    return nullptr;
}

} // namespace orlune
