// When a plug-in instance enters the link file: only once a host prepares it
// or opens its window. Instances that are only constructed (the build's
// manifest helpers, hosts' scanners) never create or touch the file.
#include "FxPlugin/PluginProcessor.h"
#include "support/HeadlessWindow.h"
#include "support/LinkFolder.h"
#include "support/RenderTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
bool fileListsMember (const juce::File& file, const juce::String& id)
{
    if (auto root = juce::parseXML (file))
        for (auto* m : root->getChildIterator())
            if (m->getStringAttribute ("id") == id)
                return true;
    return false;
}

juce::int64 seenOf (const juce::File& file, const juce::String& id)
{
    if (auto root = juce::parseXML (file))
        for (auto* m : root->getChildIterator())
            if (m->getStringAttribute ("id") == id)
                return m->getStringAttribute ("seen").getLargeIntValue();
    return 0;
}

int entriesIn (const juce::File& file)
{
    auto root = juce::parseXML (file);
    return root != nullptr ? root->getNumChildElements() : 0;
}

bool waitFor (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

struct Use
{
    const char* name;
    std::function<void (PulsanvexFxProcessor&)> run;
};
} // namespace

TEST (LinkJoining, AConstructedInstanceNeverTouchesTheLinkFolder)
{
    const orlune::test::ScopedLinkFolder scratch;
    auto proc = std::make_unique<PulsanvexFxProcessor>();
    ASSERT_EQ (proc->link.file.getParentDirectory(), scratch.folder());
    EXPECT_FALSE (proc->link.hasJoined());
    EXPECT_FALSE (proc->link.hasJoined()) << "no beat may ever write for it";
    // What the manifest helpers and scanners ask of it; JUCE's LV2 helper
    // even builds an editor to ask whether it resizes.
    juce::MemoryBlock state;
    proc->getStateInformation (state);
    EXPECT_GT (state.getSize(), 8u);
    EXPECT_EQ (proc->getName(), "Orlune FX");
    EXPECT_TRUE (std::unique_ptr<juce::AudioProcessorEditor> (proc->createEditor())->isResizable());
    EXPECT_FALSE (proc->link.hasJoined());
    proc.reset();
    EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "a scanned instance wrote into the link folder";
}

TEST (LinkJoining, AnInstanceJoinsOncePreparedOrOpenedAndLeavesWhenDestroyed)
{
    const std::vector<Use> uses {
        { "prepared on the message thread", [] (PulsanvexFxProcessor& p) { p.prepareToPlay (48000.0, 512); } },
        { "prepared on another thread",
          [] (PulsanvexFxProcessor& p) { std::thread ([&p] { p.prepareToPlay (44100.0, 256); }).join(); } },
        { "window shown",
          [] (PulsanvexFxProcessor& p)
          {
              orlune::test::HeadlessWindow window;
              std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
              window.addAndMakeVisible (*editor);
              EXPECT_FALSE (p.link.hasJoined()) << "joined before the window was on screen";
              window.open (1100, 780);
              window.removeChildComponent (editor.get());
          } },
    };
    for (const auto& use : uses)
    {
        SCOPED_TRACE (use.name);
        const orlune::test::ScopedLinkFolder scratch;
        auto proc = std::make_unique<PulsanvexFxProcessor>();
        const auto file = proc->link.file;
        ASSERT_EQ (file.getParentDirectory(), scratch.folder());
        use.run (*proc);
        EXPECT_TRUE (proc->link.hasJoined());
        // Written by the process's heartbeat (this test binary runs no
        // message loop).
        const auto id = proc->link.id;
        EXPECT_TRUE (waitFor ([&] { return fileListsMember (file, id); }));
        // Preparing again (a host changing its rate) keeps the one entry.
        proc->prepareToPlay (96000.0, 128);
        const auto seen = juce::Time::currentTimeMillis();
        EXPECT_TRUE (waitFor ([&] { return seenOf (file, id) > seen; }));
        EXPECT_EQ (entriesIn (file), 1);
        proc.reset();
        EXPECT_TRUE (waitFor ([&] { return !fileListsMember (file, id); })) << "the entry outlived its instance";
    }
}

// A rendered rack is no running plug-in: orlune-render never writes the link
// file, so however many files it renders and whoever holds the lock, it costs
// a render nothing.
TEST (LinkJoining, RendersAndBatchesNeverTouchTheLinkFolder)
{
    const orlune::test::ScopedLinkFolder scratch; // the renders inherit it
    const orlune::test::RenderFolder f;
    f.write ("a.wav", orlune::test::twoSines (4800));
    f.write ("b.wav", orlune::test::twoSines (4800));
    ASSERT_TRUE (f.file ("batch").createDirectory());
    const juce::String rack = orlune::test::neutralRack;
    for (const auto& args :
         { rack + "a.wav out.wav", rack + "--snapshot shot.png a.wav out2.wav", rack + "--out-dir batch a.wav b.wav" })
    {
        SCOPED_TRACE (args);
        const auto r = f.render (args);
        EXPECT_EQ (r.exitCode, 0) << r.output;
    }
    EXPECT_TRUE (f.file ("shot.png").existsAsFile());
    EXPECT_EQ (scratch.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "a render wrote into the link folder";
}
