#include "orlune-lifecycle/Lifecycle.h"

#include "orlune-host/PluginHost.h"

namespace orlune::lifecycle
{

std::unique_ptr<juce::AudioPluginFormatManager> makeFormats()
{
    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    addShippedFormats (*formats);
    return formats;
}

Target bundleTarget (juce::AudioPluginFormatManager& formats, const juce::String& bundlePath, juce::String& error)
{
    const juce::File bundle (bundlePath);
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundlePath;
        return {};
    }
    // Hosts scan first, on their own terms; what is cycled is the creation.
    for (auto* format : formats.getFormats())
    {
        if (!format->fileMightContainThisPluginType (bundle.getFullPathName()))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            continue;
        const auto description = *found[0];
        Target target;
        target.name = description.name + " (" + description.pluginFormatName + ")";
        target.create = [&formats, description] (juce::String& message) -> std::unique_ptr<juce::AudioProcessor>
        {
            // Off the message thread JUCE creates the instance there and
            // waits for it.
            auto instance = formats.createPluginInstance (description, 48000.0, 512, message);
            if (instance != nullptr)
                connectEveryBus (*instance);
            return instance;
        };
        target.destroyOnMessageThread = description.pluginFormatName == "VST3";
        return target;
    }
    error = "no VST3 or LV2 plug-in found in " + bundlePath;
    return {};
}

} // namespace orlune::lifecycle
