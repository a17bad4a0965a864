// The instance link: the shared file's entries, their lifetime across
// instances and processes, the file's integrity, and the status line.
#include "FxPlugin/PluginProcessor.h"
#include "link/AnvexLink.h"
#include "support/LinkFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

using pv::AnvexLink;

namespace
{
const juce::String alone = "ORLUNE LINK  -  no other Orlune plugins in this session";

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    return juce::parseXML (file);
}

std::vector<juce::XmlElement*> memberEntries (const juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> out;
    for (auto* c : root.getChildIterator())
        if (c->getTagName().equalsIgnoreCase ("Member"))
            out.push_back (c);
    return out;
}

std::vector<juce::String> idsIn (const juce::File& file)
{
    std::vector<juce::String> ids;
    if (auto root = parseFile (file))
        for (auto* m : memberEntries (*root))
            ids.push_back (m->getStringAttribute ("id"));
    return ids;
}

bool contains (const std::vector<juce::String>& v, const juce::String& s)
{
    return std::find (v.begin(), v.end(), s) != v.end();
}

juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));
    return names;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// Edits the file the way another family member would: under the machine lock,
// so no running instance's read-modify-write can undo the edit.
void editLocked (const juce::File& file, const juce::String& lockName,
                 const std::function<void (juce::XmlElement&)>& edit)
{
    juce::InterProcessLock lock (lockName);
    const bool locked = lock.enter (-1);
    auto root = parseFile (file);
    ASSERT_NE (root, nullptr);
    edit (*root);
    root->writeTo (file);
    if (locked)
        lock.exit();
}

// An instance of the link in another process (tests/linkpeer).
class Peer
{
public:
    Peer (const juce::File& linkFolder, const juce::String& name, int periodMs, const juce::File& scratch,
          const juce::String& lock)
        : stopFile (scratch.getChildFile ("stop-" + juce::Uuid().toString()))
    {
        started = process.start (juce::StringArray { ORLUNE_LINKPEER_BIN, "member", linkFolder.getFullPathName(), name,
                                                     juce::String (periodMs), stopFile.getFullPathName(), lock },
                                 juce::ChildProcess::wantStdOut);
    }

    ~Peer()
    {
        if (process.isRunning())
            crash();
    }

    // Asks the peer to leave and returns the status line it showed last.
    juce::String leave()
    {
        stopFile.create();
        const bool ended = process.waitForProcessToFinish (5000);
        EXPECT_TRUE (ended);
        EXPECT_EQ (process.getExitCode(), 0u);
        return ended ? process.readAllProcessOutput().trim() : juce::String();
    }

    void crash()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    bool started = false;
    juce::ChildProcess process;
    juce::File stopFile;
};

// JUCE keeps a lock file per lock name in a temp folder of its own choosing.
void removeLockFiles (const juce::String& lockName)
{
    for (const char* dir : { "/var/tmp", "/tmp", "~/Library/Caches/com.juce.locks", "/tmp/com.juce.locks" })
        juce::File (dir).getChildFile (lockName).deleteFile();
}

// A link folder and a machine-wide lock of the test's own, so that neither the
// user's instances nor tests running in parallel notice the test.
class AnvexLinkTest : public ::testing::Test
{
protected:
    ~AnvexLinkTest() override { removeLockFiles (lock); }

    orlune::test::ScratchFolder scratch;
    juce::File folder = scratch.folder.getChildFile ("Orlune Audio");
    juce::File file = folder.getChildFile ("Link.xml");
    juce::String lock = "AnvexAudioLink-test-" + juce::Uuid().toString().substring (0, 12);

    // Starts a peer and waits until its entry is in the file; returns its id.
    juce::String startPeer (std::vector<std::unique_ptr<Peer>>& peers, const juce::String& name, int periodMs)
    {
        const auto before = idsIn (file);
        peers.push_back (std::make_unique<Peer> (folder, name, periodMs, scratch.folder, lock));
        EXPECT_TRUE (peers.back()->started);
        juce::String id;
        EXPECT_TRUE (waitFor (
            [&]
            {
                for (const auto& i : idsIn (file))
                    if (!contains (before, i))
                        id = i;
                return id.isNotEmpty();
            }));
        return id;
    }
};
} // namespace

TEST_F (AnvexLinkTest, AnInstanceEntersTheFileAtItsFirstTickAndRefreshesOneEntry)
{
    AnvexLink link ("Orlune FX", folder, lock);

    // Nothing is written before the first 500 ms tick.
    EXPECT_TRUE (link.isTimerRunning());
    EXPECT_EQ (link.getTimerInterval(), 500);
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (link.members.empty());
    EXPECT_EQ (link.statusText(), alone);

    const auto before = juce::Time::currentTimeMillis();
    link.timerCallback();
    const auto after = juce::Time::currentTimeMillis();

    auto root = parseFile (file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "AnvexLink");
    auto entries = memberEntries (*root);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (attributeNames (*entries[0]), (juce::StringArray { "id", "name", "linked", "seen" }));
    EXPECT_EQ (entries[0]->getStringAttribute ("id"), link.id);
    EXPECT_EQ (entries[0]->getStringAttribute ("name"), "Orlune FX");
    EXPECT_EQ (entries[0]->getStringAttribute ("linked"), "0");
    const auto seen = entries[0]->getStringAttribute ("seen").getLargeIntValue();
    EXPECT_GE (seen, before);
    EXPECT_LE (seen, after);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // The next tick moves the same entry's time forward.
    waitFor ([&] { return juce::Time::currentTimeMillis() > seen; });
    link.timerCallback();
    root = parseFile (file);
    ASSERT_NE (root, nullptr);
    entries = memberEntries (*root);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0]->getStringAttribute ("id"), link.id);
    EXPECT_GT (entries[0]->getStringAttribute ("seen").getLargeIntValue(), seen);
    EXPECT_TRUE (link.members.empty());
    EXPECT_EQ (link.statusText(), alone);
    EXPECT_EQ (link.sharedKey, -1);
    EXPECT_EQ (link.sharedScale, -1);
}

TEST_F (AnvexLinkTest, EveryInstanceGetsItsOwnTwelveDigitHexId)
{
    std::set<juce::String> ids;
    for (int i = 0; i < 20; ++i)
    {
        AnvexLink link ("Orlune FX", folder, lock);
        EXPECT_EQ (link.id.length(), 12);
        EXPECT_TRUE (link.id.containsOnly ("0123456789abcdef")) << link.id;
        ids.insert (link.id);
    }
    EXPECT_EQ (ids.size(), 20u);
}

TEST_F (AnvexLinkTest, DestroyingAnInstanceRemovesItsEntryAtOnce)
{
    AnvexLink stays ("Orlune FX", folder, lock);
    auto goes = std::make_unique<AnvexLink> ("Orlune Keys", folder, lock);
    const auto goneId = goes->id;
    stays.update (false);
    goes->update (false);
    stays.update (false);
    EXPECT_EQ (stays.statusText(), "ORLUNE LINK  -  Orlune Keys");
    EXPECT_EQ (idsIn (file).size(), 2u);

    goes.reset();
    EXPECT_EQ (idsIn (file), std::vector<juce::String> { stays.id });
    stays.update (false);
    EXPECT_EQ (stays.statusText(), alone);
}

TEST_F (AnvexLinkTest, TheProcessorJoinsTheLinkAsOrluneFxOutsideTheUsersFolder)
{
    // The test binary points ORLUNE_LINK_DIR at a scratch folder for the run.
    auto processor = std::make_unique<PulsanvexFxProcessor>();
    const auto linkFile = processor->link.file;
    EXPECT_EQ (linkFile.getParentDirectory(), AnvexLink::defaultFolder());
    EXPECT_FALSE (linkFile.isAChildOf (AnvexLink::standardFolder()));
    EXPECT_EQ (processor->link.name, "Orlune FX");
    EXPECT_EQ (processor->link.lockName, "AnvexAudioLink");

    processor->link.update (false);
    EXPECT_TRUE (contains (idsIn (linkFile), processor->link.id));
    const auto id = processor->link.id;
    processor.reset();
    EXPECT_FALSE (contains (idsIn (linkFile), id));
}

// Ages around the 5000 ms limit, decided with a fixed clock.
TEST (AnvexLinkDocument, EntriesUpTo5000MsOldStayAndOlderOnesAreRemoved)
{
    const juce::int64 now = 1'700'000'000'000;
    struct Case
    {
        const char* seen; // nullptr: no "seen" attribute
        bool live;
    };
    const Case cases[] = {
        { "1699999995000", true },         // exactly 5000 ms old
        { "1699999994999", false },        // 5001 ms old
        { "1699999999999", true },         // 1 ms old
        { "1700000000000", true },         // now
        { "1700000005000", true },         // 5000 ms ahead: a writer's clock a moment ahead
        { "1700000005001", false },        // further ahead would stay listed for ever
        { "1700000060000", false },        // a minute in the future
        { "9223372036854775807", false },  // far in the future, without overflow
        { "-9223372036854775808", false }, // far in the past, without overflow
        { "0", false },
        { "soon", false },
        { nullptr, false },
    };

    juce::XmlElement root ("AnvexLink");
    root.createNewChildElement ("Preset")->setAttribute ("seen", "0"); // not a member: left alone
    std::vector<juce::String> expectLive;
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        // Tag names are compared ignoring case.
        auto* m = root.createNewChildElement (i % 2 == 0 ? "Member" : "member");
        m->setAttribute ("id", "other" + juce::String (i));
        m->setAttribute ("name", "P" + juce::String (i));
        if (cases[i].seen != nullptr)
            m->setAttribute ("seen", cases[i].seen);
        if (cases[i].live)
            expectLive.push_back ("P" + juce::String (i));
    }

    const auto live = AnvexLink::refreshDocument (root, "ownid", "Orlune FX", now, false);

    std::vector<juce::String> liveNames;
    for (const auto& m : live)
        liveNames.push_back (m.name);
    EXPECT_EQ (liveNames, expectLive);

    // The document keeps the live ones in order, the foreign element, and the
    // own entry appended last.
    std::vector<juce::String> remaining;
    for (auto* c : root.getChildIterator())
        remaining.push_back (c->getTagName() + ":" + c->getStringAttribute ("name"));
    std::vector<juce::String> expected { "Preset:" };
    for (int i = 0; i < (int) std::size (cases); ++i)
        if (cases[i].live)
            expected.push_back (juce::String (i % 2 == 0 ? "Member:" : "member:") + "P" + juce::String (i));
    expected.push_back ("Member:Orlune FX");
    EXPECT_EQ (remaining, expected);
}

TEST (AnvexLinkDocument, TheOwnEntryIsRefreshedWhereItStandsKeepingForeignAttributes)
{
    const juce::int64 now = 1'700'000'000'000;
    auto root = juce::parseXML ("<AnvexLink>"
                                "<Member id='me' colour='red' seen='1'/>"
                                "<Member id='other' name='Orlune Keys' seen='1699999999000'/>"
                                "<Member colour='blue' seen='5' id='me'/>"
                                "</AnvexLink>");
    ASSERT_NE (root, nullptr);

    const auto live = AnvexLink::refreshDocument (*root, "me", "Orlune FX", now, false);
    ASSERT_EQ (live.size(), 1u);
    EXPECT_EQ (live[0].name, "Orlune Keys");

    // With the id twice, the last entry is this instance's; the earlier one is
    // neither listed nor touched.
    auto entries = memberEntries (*root);
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0]->getStringAttribute ("seen"), "1");
    EXPECT_EQ (attributeNames (*entries[2]), (juce::StringArray { "colour", "seen", "id", "name", "linked" }));
    EXPECT_EQ (entries[2]->getStringAttribute ("colour"), "blue");
    EXPECT_EQ (entries[2]->getStringAttribute ("seen"), "1700000000000");
    EXPECT_EQ (entries[2]->getStringAttribute ("name"), "Orlune FX");
    EXPECT_EQ (entries[2]->getStringAttribute ("linked"), "0");

    // Leaving removes that entry only.
    AnvexLink::refreshDocument (*root, "me", "Orlune FX", now, true);
    entries = memberEntries (*root);
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0]->getStringAttribute ("colour"), "red");
    EXPECT_EQ (entries[1]->getStringAttribute ("id"), "other");
}

TEST_F (AnvexLinkTest, AForeignMalformedOrEmptyFileIsReplacedByAFreshDocument)
{
    const std::string contents[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?>\r\n<AnvexLink key=\"3\"><Member id=\"x\" seen=\"",
        "<Presets key=\"3\"><Member id=\"x\" name=\"Orlune Keys\" seen=\"99999999999999\"/></Presets>",
        std::string ("\xff\xfe\x00\x01<AnvexLink/>", 16),
    };
    for (const auto& bytes : contents)
    {
        SCOPED_TRACE (bytes);
        folder.createDirectory();
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        AnvexLink link ("Orlune FX", folder, lock);
        link.update (false);

        auto root = parseFile (file);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "AnvexLink");
        EXPECT_EQ (root->getNumAttributes(), 0);
        EXPECT_EQ (root->getNumChildElements(), 1);
        EXPECT_EQ (idsIn (file), std::vector<juce::String> { link.id });
        EXPECT_EQ (link.statusText(), alone);
    }
}

TEST_F (AnvexLinkTest, TheSharedKeyAndEverythingForeignSurviveRewrites)
{
    // Live through the updates below: a moment ahead (more than 5 s ahead is stale).
    const auto future = juce::String (juce::Time::currentTimeMillis() + 2'000);
    const juce::String seed =
        "<anvexlink key=\"3\" mood=\"warm\" scale=\"1\" stamp=\"1700000000123\" from=\"abcdef123456\">"
        "<Preset name=\"Night\"><Slot n=\"1\"/></Preset>"
        "<Member id=\"keys00000001\" name=\"Orlune Keys\" linked=\"1\" seen=\"" +
        future + "\" colour=\"teal\"/></anvexlink>";
    folder.createDirectory();
    ASSERT_TRUE (file.replaceWithText (seed));
    const auto original = juce::parseXML (seed);

    AnvexLink link ("Orlune FX", folder, lock);
    for (int i = 0; i < 3; ++i)
        link.update (false);

    auto root = parseFile (file);
    ASSERT_NE (root, nullptr);
    // Root tag matched ignoring case and kept as written; every root attribute
    // and foreign element is as it was, the own entry added after them.
    EXPECT_EQ (root->getTagName(), "anvexlink");
    EXPECT_EQ (attributeNames (*root), attributeNames (*original));
    for (int i = 0; i < original->getNumAttributes(); ++i)
        EXPECT_EQ (root->getAttributeValue (i), original->getAttributeValue (i));
    ASSERT_EQ (root->getNumChildElements(), 3);
    EXPECT_TRUE (root->getChildElement (0)->isEquivalentTo (original->getChildElement (0), false));
    EXPECT_TRUE (root->getChildElement (1)->isEquivalentTo (original->getChildElement (1), false));
    EXPECT_EQ (root->getChildElement (2)->getStringAttribute ("id"), link.id);

    EXPECT_EQ (link.sharedKey, 3);
    EXPECT_EQ (link.sharedScale, 1);
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  D# Major  -  Orlune Keys");

    // A key with no scale beside it shows the key and a bare space.
    root->removeAttribute ("scale");
    ASSERT_TRUE (root->writeTo (file));
    link.update (false);
    EXPECT_EQ (link.sharedScale, -1);
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  D#   -  Orlune Keys");
    EXPECT_EQ (parseFile (file)->getStringAttribute ("key"), "3");
}

TEST (AnvexLinkStatus, ListsEachNameOnceWithTheSharedKeyAndScale)
{
    orlune::test::ScratchFolder scratch;
    struct Case
    {
        std::vector<const char*> names;
        int key, scale;
        const char* expected;
    };
    const Case cases[] = {
        { {}, -1, -1, "ORLUNE LINK  -  no other Orlune plugins in this session" },
        { { "Orlune FX" }, 3, 1, "ORLUNE LINK  D# Major  -  Orlune FX" },
        { { "Orlune FX", "Orlune Keys", "Orlune FX", "orlune fx" },
          -1,
          2,
          "ORLUNE LINK  -  Orlune FX, Orlune Keys, orlune fx" },
        { { "Orlune Bass" }, 0, -1, "ORLUNE LINK  C   -  Orlune Bass" },
        { {}, 11, 4, "ORLUNE LINK  B Chromatic  -  no other Orlune plugins in this session" },
        { {}, 9, 3, "ORLUNE LINK  A Major Pent  -  no other Orlune plugins in this session" },
        { {}, 6, 0, "ORLUNE LINK  F# Minor  -  no other Orlune plugins in this session" },
        { {}, 12, 5, "ORLUNE LINK     -  no other Orlune plugins in this session" },
    };
    for (const auto& c : cases)
    {
        AnvexLink link ("Orlune FX", scratch.folder);
        for (const auto* n : c.names)
            link.members.push_back ({ n });
        link.sharedKey = c.key;
        link.sharedScale = c.scale;
        EXPECT_EQ (link.statusText(), c.expected);
    }
}

TEST_F (AnvexLinkTest, ProcessesOnOneFileEachAppearOnceAndLeaveOrExpire)
{
    std::vector<std::unique_ptr<Peer>> peers;
    const auto a = startPeer (peers, "Orlune FX", 20);
    const auto b = startPeer (peers, "Orlune FX", 20);
    const auto c = startPeer (peers, "Orlune Keys", 20);
    ASSERT_FALSE (a.isEmpty() || b.isEmpty() || c.isEmpty());

    AnvexLink link ("Orlune FX", folder, lock);
    link.update (false);
    EXPECT_EQ (link.members.size(), 3u);
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  -  Orlune FX, Orlune Keys");
    auto ids = idsIn (file);
    EXPECT_EQ (ids.size(), 4u);
    EXPECT_EQ (std::set<juce::String> (ids.begin(), ids.end()), (std::set<juce::String> { a, b, c, link.id }));

    // A peer that ends takes its entry with it at once; the others keep
    // rewriting the file without it.
    EXPECT_EQ (peers[0]->leave(), "ORLUNE LINK  -  Orlune FX, Orlune Keys");
    EXPECT_FALSE (contains (idsIn (file), a));
    juce::Thread::sleep (60);
    EXPECT_FALSE (contains (idsIn (file), a));

    // A crashed peer's entry outlives it until it is more than 5 s old. Rather
    // than waiting, its last "seen" is moved 6 s into the past.
    peers[1]->crash();
    juce::Thread::sleep (60);
    EXPECT_TRUE (contains (idsIn (file), b));
    editLocked (file, lock,
                [&] (juce::XmlElement& root)
                {
                    for (auto* m : memberEntries (root))
                        if (m->getStringAttribute ("id") == b)
                            m->setAttribute ("seen", juce::String (juce::Time::currentTimeMillis() - 6000));
                });
    link.update (false);
    EXPECT_FALSE (contains (idsIn (file), b));
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  -  Orlune Keys");

    EXPECT_EQ (peers[2]->leave(), "ORLUNE LINK  -  Orlune FX");
    EXPECT_EQ (idsIn (file), std::vector<juce::String> { link.id });
}

TEST_F (AnvexLinkTest, AReaderNeverSeesAPartialFileWhileOthersRewriteIt)
{
    const juce::String seed =
        "<AnvexLink key=\"3\" scale=\"1\" stamp=\"1700000000123\" from=\"abcdef123456\" mood=\"warm\">"
        "<Preset name=\"Night\"/></AnvexLink>";
    folder.createDirectory();
    ASSERT_TRUE (file.replaceWithText (seed));

    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto* name : { "Orlune FX", "Orlune Keys", "Orlune Bass" })
        startPeer (peers, name, 2); // far busier than the real 500 ms

    std::set<juce::String> versions;
    int reads = 0, bad = 0;
    // At least 300 ms of reads, and on until the peers have rewritten the file
    // often enough to have been caught mid-write, however busy the machine is.
    const auto start = juce::Time::getMillisecondCounter();
    const auto reading = [&]
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        return elapsed < 300 || (versions.size() <= 20 && elapsed < 20000);
    };
    while (reading())
    {
        const auto text = file.loadFileAsString();
        ++reads;
        versions.insert (text);
        const auto root = juce::parseXML (text);
        const bool whole = root != nullptr && root->hasTagName ("AnvexLink") &&
                           root->getStringAttribute ("key") == "3" && root->getStringAttribute ("mood") == "warm" &&
                           root->getChildByName ("Preset") != nullptr;
        if (!whole && bad++ == 0)
            ADD_FAILURE() << "partial or damaged file:\n" << text;
    }
    EXPECT_EQ (bad, 0) << "of " << reads << " reads";
    EXPECT_GT (versions.size(), 20u) << "the peers should have rewritten the file many times";

    for (auto& p : peers)
        EXPECT_TRUE (p->leave().startsWith ("ORLUNE LINK  D# Major  -  "));

    const auto root = parseFile (file);
    ASSERT_NE (root, nullptr);
    EXPECT_TRUE (root->isEquivalentTo (juce::parseXML (seed).get(), false));
}

TEST_F (AnvexLinkTest, AnUpdateWaitsForAnotherHolderOfTheLockButNotForEver)
{
    const auto startHolder = [&] (juce::ChildProcess& holder, const juce::File& stop)
    {
        ASSERT_TRUE (holder.start (juce::StringArray { ORLUNE_LINKPEER_BIN, "hold", stop.getFullPathName(), lock }, 0));
        ASSERT_TRUE (waitFor ([&] { return stop.getSiblingFile (stop.getFileName() + ".held").exists(); }));
    };
    AnvexLink link ("Orlune FX", folder, lock);

    // The holder lets go after 200 ms: the update waits for it, then writes.
    {
        const auto stop = scratch.folder.getChildFile ("release");
        juce::ChildProcess holder;
        startHolder (holder, stop);
        std::thread release (
            [&]
            {
                juce::Thread::sleep (200);
                stop.create();
            });
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        link.update (false);
        const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;
        release.join();
        EXPECT_GE (waited, 150.0);
        EXPECT_LT (waited, 900.0);
        EXPECT_EQ (idsIn (file), std::vector<juce::String> { link.id });
        EXPECT_TRUE (holder.waitForProcessToFinish (5000));
    }

    // A holder that never lets go (a frozen host) costs one bounded wait, and
    // the update still happens.
    {
        const auto stop = scratch.folder.getChildFile ("never");
        juce::ChildProcess holder;
        startHolder (holder, stop);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        link.update (true);
        const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;
        EXPECT_GE (waited, 900.0);
        EXPECT_LT (waited, 3000.0);
        EXPECT_TRUE (idsIn (file).empty());
        stop.create();
        EXPECT_TRUE (holder.waitForProcessToFinish (5000));
    }
}

namespace
{
// A host that runs several instances in one process and creates and destroys
// some on a thread of its own: the machine-wide lock does not keep threads of
// one process apart, so without the link's own lock a leaving instance's
// removal could be written over by a concurrent update and its entry linger.
TEST_F (AnvexLinkTest, InstancesOfOneProcessComingAndGoingOnAnotherThreadLeaveNoEntryBehind)
{
    AnvexLink resident ("Orlune FX", folder, lock);
    resident.update (false);

    std::atomic<bool> done { false };
    std::atomic<int> visits { 0 };
    std::thread host (
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                AnvexLink visitor ("Orlune Keys", folder, lock);
                visitor.update (false);
                if (visitor.statusText() == "ORLUNE LINK  -  Orlune FX")
                    ++visits;
            }
            done = true;
        });
    int updates = 0;
    while (!done.load())
    {
        resident.update (false);
        ++updates;
    }
    host.join();
    EXPECT_EQ (visits.load(), 40) << "every visitor saw the resident";
    EXPECT_GT (updates, 0);

    resident.update (false);
    EXPECT_EQ (idsIn (file), std::vector<juce::String> { resident.id });
    EXPECT_EQ (resident.statusText(), alone);
}
} // namespace
