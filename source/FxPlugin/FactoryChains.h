#pragma once

#include <juce_core/juce_core.h>

namespace pv
{

// The factory racks as chain files, installed beside the plug-ins by the
// package (/usr/share/orlune-fx/chains) or by a user install
// (~/.local/share/orlune-fx/chains). The LOAD CHAIN dialog starts in the
// user's chain folder; a "Factory" entry there leads to them.
struct FactoryChains
{
    static constexpr const char* folderVariable = "ORLUNE_FACTORY_CHAINS";
    static constexpr const char* entryName = "Factory";

    // ORLUNE_FACTORY_CHAINS when set and not empty; otherwise the first of the
    // user's, /usr/local's and the system's folder that exists. A folder that
    // does not exist when none is installed.
    static juce::File folder();

    // Gives the user's chain folder (made when missing) a "Factory" entry: a
    // symbolic link to the factory folder. A file or folder of the user's
    // own named "Factory" stays as it is; a link that leads elsewhere (an
    // older install) is pointed at the folder again. False when there is no
    // factory folder or the entry could not be made.
    static bool offerIn (const juce::File& userChainFolder, const juce::File& factory = folder());
};

} // namespace pv
