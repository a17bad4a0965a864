// The LOAD CHAIN dialog reaches the installed factory racks through a
// "Factory" entry in the user's chain folder.
#include "FxPlugin/FactoryChains.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Members are initialised in declaration order, so dir has to stay first: the other two paths are
// built from it. The user folder is only named, not created, which the first case relies on.
struct Scratch
{
    juce::File dir = orlune::test::makeTempFolder ("orlune-factory");
    juce::File factory = dir.getChildFile ("share/orlune-fx/chains");
    juce::File user = dir.getChildFile ("Documents/Orlune Audio/Orlune FX/Chains");
    Scratch()
    {
        factory.createDirectory();
        factory.getChildFile ("Telephone.pvchain").replaceWithText ("<PARAMS/>");
    }
    ~Scratch() { dir.deleteRecursively(); }
};
} // namespace

TEST (FactoryChains, TheUsersChainFolderGetsAFactoryEntryThatLeadsToTheRacks)
{
    struct Case
    {
        const char* what;
        std::function<void (Scratch&)> before;
        bool offered;
        bool leadsToRacks;
    };
    const Case cases[] {
        { "no chain folder yet", [] (Scratch&) {}, true, true },
        { "the entry is there already",
          [] (Scratch& s) { ASSERT_TRUE (pv::FactoryChains::offerIn (s.user, s.factory)); }, true, true },
        { "a link left by an older install",
          [] (Scratch& s)
          {
              s.user.createDirectory();
              s.dir.getChildFile ("old").createDirectory();
              // The link is made at Factory and points to the empty "old" folder, so
              // Telephone.pvchain can only turn up there if offerIn points the entry at the
              // current racks.
              ASSERT_TRUE (s.dir.getChildFile ("old").createSymbolicLink (s.user.getChildFile ("Factory"), false));
          },
          true, true },
        { "the user's own folder named Factory",
          [] (Scratch& s)
          {
              // createDirectory makes the missing parents too. This is a real folder and not a
              // link, so offerIn has to refuse and leave its contents alone.
              s.user.getChildFile ("Factory").createDirectory();
              s.user.getChildFile ("Factory/Mine.pvchain").replaceWithText ("<PARAMS/>");
          },
          false, false },
        { "no factory racks installed", [] (Scratch& s) { s.factory.deleteRecursively(); }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new tree for each case, so an entry made by one cannot satisfy the next.
        Scratch s;
        c.before (s);
        EXPECT_EQ (pv::FactoryChains::offerIn (s.user, s.factory), c.offered);
        const auto entry = s.user.getChildFile ("Factory");
        // Looks for a rack through the entry, so a link that exists but leads elsewhere still
        // fails.
        EXPECT_EQ (entry.getChildFile ("Telephone.pvchain").existsAsFile(), c.leadsToRacks);
        // The case is picked by its description: the words "user's own" must stay in the table for
        // this check to run.
        if (juce::String (c.what).contains ("user's own"))
        {
            EXPECT_TRUE (entry.getChildFile ("Mine.pvchain").existsAsFile()) << "the user's folder was touched";
        }
    }
}

TEST (FactoryChains, TheFolderComesFromTheEnvironmentOrTheInstalledPlaces)
{
    // The environment belongs to the whole process, so the old value is kept here and put back at
    // the end for the tests that follow.
    const auto previous = juce::SystemStats::getEnvironmentVariable (pv::FactoryChains::folderVariable, {});
    Scratch s;
    setenv (pv::FactoryChains::folderVariable, s.factory.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (pv::FactoryChains::folder(), s.factory);
    setenv (pv::FactoryChains::folderVariable, "", 1);
    const auto installed = pv::FactoryChains::folder();
    EXPECT_TRUE (installed.getFullPathName().endsWith ("share/orlune-fx/chains")) << installed.getFullPathName();
    if (previous.isNotEmpty())
        setenv (pv::FactoryChains::folderVariable, previous.toRawUTF8(), 1);
    else
        unsetenv (pv::FactoryChains::folderVariable);
}
