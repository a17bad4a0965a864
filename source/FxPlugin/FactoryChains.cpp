/*
 * Finds the factory chain folder and links it into the user's; nothing is cached, so each call
 * looks at the environment and disk afresh.
 */
#include "FxPlugin/FactoryChains.h"

namespace pv
{

juce::File FactoryChains::folder()
{
    const auto path = juce::SystemStats::getEnvironmentVariable (folderVariable, {}).trim();
    // An absolute path replaces the working directory; the folder is not checked, so a missing one
    // still wins over the candidates.
    if (path.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    const juce::File candidates[] = {
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/orlune-fx/chains"),
        juce::File ("/usr/local/share/orlune-fx/chains"),
        juce::File ("/usr/share/orlune-fx/chains"),
    };
    for (const auto& c : candidates)
        if (c.isDirectory())
            return c;
    return candidates[std::size (candidates) - 1];
}

bool FactoryChains::offerIn (const juce::File& userChainFolder, const juce::File& factory)
{
    if (!factory.isDirectory() || !userChainFolder.createDirectory())
        return false;
    const auto entry = userChainFolder.getChildFile (entryName);
    // Tested before exists(), which a working link also passes and would be taken for the user's
    // own.
    if (entry.isSymbolicLink())
    {
        if (entry.getLinkedTarget() == factory)
            return true;
        entry.deleteFile();
    }
    else if (entry.exists())
        return false; // the user's own
    // Without overwriting: an old link that could not be deleted makes this return false.
    return factory.createSymbolicLink (entry, false);
}

} // namespace pv
