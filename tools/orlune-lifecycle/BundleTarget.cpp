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
    // Hosts scan first, on their own terms; what is cycled is the creation.
    const auto descriptions = describeBundle (formats, bundlePath, error);
    // The first format that finds the plug-in, as loadPlugin() takes it.
    if (!descriptions.isEmpty())
    {
        const auto& description = descriptions.getReference (0);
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
        // JUCE's VST3 host shares one run loop among its instances and frees
        // it with the last one, even while a dispatch already under way is
        // about to call into it (a crash of the host, in a few of a thousand
        // cycles). One instance kept open keeps it, as any session with the
        // plug-in on a second track would.
        if (target.destroyOnMessageThread)
        {
            juce::String message;
            target.resident = formats.createPluginInstance (description, 48000.0, 512, message);
            if (target.resident == nullptr)
            {
                error = "no instance of " + bundlePath + ": " + message;
                return {};
            }
        }
        return target;
    }
    return {};
}

} // namespace orlune::lifecycle
