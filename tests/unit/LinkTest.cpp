// The instance link: the shared file's entries, their lifetime across
// instances and processes, the file's integrity, and the status line.
#include "FxPlugin/PluginProcessor.h"
#include "link/AnvexLink.h"
#include "link/LinkFile.h"
#include "support/LinkFolder.h"
#include "text/OutsideText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using pv::AnvexLink;
using Joining = AnvexLink::Joining;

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

// Edits the file the way another family member would: under the lock, so no
// running instance's read-modify-write can undo the edit.
void editLocked (const juce::File& file, const juce::File& lockFile,
                 const std::function<void (juce::XmlElement&)>& edit)
{
    std::unique_ptr<pv::linkfile::Lock> lock;
    ASSERT_TRUE (waitFor (
        [&]
        {
            lock = std::make_unique<pv::linkfile::Lock> (lockFile);
            return lock->state() == pv::linkfile::Lock::State::held;
        }));
    auto root = parseFile (file);
    ASSERT_NE (root, nullptr);
    edit (*root);
    root->writeTo (file);
}

double millisecondsOf (const std::function<void()>& f)
{
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    f();
    return juce::Time::getMillisecondCounterHiRes() - t0;
}

// Another process holding a lock ("hold": a lock file as it is; "hold-named":
// the framework's machine-wide lock) until release() or the end.
class Holder
{
public:
    Holder (const char* mode, const juce::String& lock, const juce::File& scratch)
        : stop (scratch.getChildFile ("stop-" + juce::Uuid().toString()))
    {
        const auto held = stop.getSiblingFile (stop.getFileName() + ".held");
        started = process.start (juce::StringArray { ORLUNE_LINKPEER_BIN, mode, stop.getFullPathName(), lock }, 0) &&
                  waitFor ([&] { return held.exists(); });
    }
    ~Holder() { release(); }

    void release()
    {
        stop.create();
        process.waitForProcessToFinish (5000);
    }

    bool started = false;

private:
    juce::File stop;
    juce::ChildProcess process;
};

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
    juce::File lockFile = folder.getChildFile (lock + ".lock");

    // A link the test alone drives, through update(); the heartbeat leaves it
    // alone until it goes.
    std::unique_ptr<AnvexLink> driven (const juce::String& name = "Orlune FX")
    {
        return std::make_unique<AnvexLink> (name, folder, lock, Joining::whenAsked);
    }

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

TEST_F (AnvexLinkTest, AnInstanceEntersTheFileAtTheNextBeatAndRefreshesOneEntry)
{
    const auto before = juce::Time::currentTimeMillis();
    AnvexLink link ("Orlune FX", folder, lock);
    EXPECT_TRUE (link.hasJoined());
    EXPECT_TRUE (link.members().empty());
    EXPECT_EQ (link.statusText(), alone);

    // Written by the process's heartbeat within one beat.
    ASSERT_TRUE (waitFor ([&] { return contains (idsIn (file), link.id); }, 2000));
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
    EXPECT_LE (seen, juce::Time::currentTimeMillis());
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // The next beat moves the same entry's time forward, about 500 ms on.
    juce::int64 later = 0;
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto r = parseFile (file);
            const auto e = r != nullptr ? memberEntries (*r) : std::vector<juce::XmlElement*>();
            later = e.size() == 1 ? e[0]->getStringAttribute ("seen").getLargeIntValue() : 0;
            return later > seen;
        },
        2000));
    EXPECT_GE (later - seen, 250);
    EXPECT_EQ (idsIn (file), std::vector<juce::String> { link.id });
    EXPECT_TRUE (link.members().empty());
    EXPECT_EQ (link.statusText(), alone);
    EXPECT_EQ (link.sharedKey(), -1);
    EXPECT_EQ (link.sharedScale(), -1);
}

TEST_F (AnvexLinkTest, EveryInstanceGetsItsOwnTwelveDigitHexId)
{
    std::set<juce::String> ids;
    for (int i = 0; i < 20; ++i)
    {
        const auto link = driven();
        EXPECT_EQ (link->id.length(), 12);
        EXPECT_TRUE (link->id.containsOnly ("0123456789abcdef")) << link->id;
        ids.insert (link->id);
    }
    EXPECT_EQ (ids.size(), 20u);
}

// The heartbeat writes each process's instances in one rewrite per beat, on
// its own thread: this test's thread is the message thread and dispatches
// nothing while it watches the file.
TEST_F (AnvexLinkTest, OneHeartbeatRefreshesAllInstancesOfTheProcessWithoutTheMessageThread)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    std::vector<std::unique_ptr<AnvexLink>> links;
    for (int i = 0; i < 8; ++i)
        links.push_back (std::make_unique<AnvexLink> (i % 2 == 0 ? "Orlune FX" : "Orlune Keys", folder, lock));

    ASSERT_TRUE (waitFor ([&] { return idsIn (file).size() == links.size(); }, 2000));
    std::set<juce::String> writes;
    const auto end = juce::Time::getMillisecondCounter() + 1600;
    while (juce::Time::getMillisecondCounter() < end)
    {
        std::set<juce::String> seen;
        if (const auto root = parseFile (file))
            for (auto* m : memberEntries (*root))
                seen.insert (m->getStringAttribute ("seen"));
        // All eight entries carry the time of one write.
        EXPECT_EQ (seen.size(), 1u);
        writes.insert (seen.empty() ? juce::String() : *seen.begin());
        juce::Thread::sleep (5);
    }
    // Three or four beats in 1.6 s, not one write per instance.
    EXPECT_GE (writes.size(), 2u);
    EXPECT_LE (writes.size(), 5u);
    EXPECT_EQ (links[0]->statusText(), "ORLUNE LINK  -  Orlune Keys, Orlune FX");
    EXPECT_EQ (links[0]->members().size(), links.size() - 1);
}

// Destroying never waits, whoever holds the lock; the entry still goes
// promptly, and only it.
TEST_F (AnvexLinkTest, DestroyingAnInstanceReturnsAtOnceAndItsEntryGoesPromptly)
{
    struct Case
    {
        const char* lockHeld;
        int releaseAfterMs; // -1: never (a frozen holder)
        int goneWithinMs;
    };
    const Case cases[] = {
        { "free", 0, 500 },
        { "by another process for 300 ms", 300, 1000 },
        { "by a frozen process", -1, AnvexLink::frozenHolderMs + 1500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lockHeld);
        const auto stays = driven ("Orlune Keys");
        auto goes = std::make_unique<AnvexLink> ("Orlune FX", folder, lock);
        const auto goneId = goes->id;
        ASSERT_TRUE (waitFor ([&] { return contains (idsIn (file), goneId); }, 2000));
        stays->update (false);
        ASSERT_EQ (idsIn (file).size(), 2u);

        std::unique_ptr<Holder> holder;
        if (c.releaseAfterMs != 0)
        {
            folder.createDirectory();
            holder = std::make_unique<Holder> ("hold", lockFile.getFullPathName(), scratch.folder);
            ASSERT_TRUE (holder->started);
        }
        const auto destroyMs = millisecondsOf ([&] { goes.reset(); });
        EXPECT_LT (destroyMs, 50.0);

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        if (c.releaseAfterMs > 0)
        {
            juce::Thread::sleep (c.releaseAfterMs);
            EXPECT_TRUE (contains (idsIn (file), goneId)) << "removed under another's lock";
            holder->release();
        }
        EXPECT_TRUE (waitFor ([&] { return !contains (idsIn (file), goneId); }, c.goneWithinMs + 2000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, c.goneWithinMs);
        EXPECT_EQ (idsIn (file), std::vector<juce::String> { stays->id });
        holder.reset();
        stays->update (true);
    }
}

TEST_F (AnvexLinkTest, TheProcessorJoinsTheLinkAsOrluneFxOutsideTheUsersFolder)
{
    // The test binary points ORLUNE_LINK_DIR at a scratch folder for the run.
    auto processor = std::make_unique<PulsanvexFxProcessor>();
    const auto linkFile = processor->link.file;
    EXPECT_EQ (linkFile.getParentDirectory(), AnvexLink::defaultFolder());
    EXPECT_FALSE (linkFile.isAChildOf (AnvexLink::standardFolder()));
    EXPECT_EQ (processor->link.name, "Orlune FX");
    // The family's lock name, as a file of the user's own beside the link file.
    EXPECT_EQ (processor->link.lockFile, linkFile.getSiblingFile ("AnvexAudioLink.lock"));

    processor->link.update (false);
    EXPECT_TRUE (contains (idsIn (linkFile), processor->link.id));
    struct stat st;
    ASSERT_EQ (::stat (processor->link.lockFile.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    EXPECT_EQ (st.st_uid, ::geteuid());

    const auto id = processor->link.id;
    processor.reset();
    EXPECT_TRUE (waitFor ([&] { return !contains (idsIn (linkFile), id); }, 1000));
}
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
    int n = 0;
    for (const auto& bytes : contents)
    {
        SCOPED_TRACE (bytes);
        // A folder per case: the last case's entry leaves on the heartbeat.
        const auto caseFolder = scratch.folder.getChildFile ("case" + juce::String (n++));
        const auto caseFile = caseFolder.getChildFile ("Link.xml");
        caseFolder.createDirectory();
        ASSERT_TRUE (caseFile.replaceWithData (bytes.data(), bytes.size()));
        AnvexLink link ("Orlune FX", caseFolder, lock, Joining::whenAsked);
        link.update (false);

        auto root = parseFile (caseFile);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "AnvexLink");
        EXPECT_EQ (root->getNumAttributes(), 0);
        EXPECT_EQ (root->getNumChildElements(), 1);
        EXPECT_EQ (idsIn (caseFile), std::vector<juce::String> { link.id });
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

    AnvexLink link ("Orlune FX", folder, lock, Joining::whenAsked);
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

    EXPECT_EQ (link.sharedKey(), 3);
    EXPECT_EQ (link.sharedScale(), 1);
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  D# Major  -  Orlune Keys");

    // A key with no scale beside it shows the key and a bare space.
    root->removeAttribute ("scale");
    ASSERT_TRUE (root->writeTo (file));
    link.update (false);
    EXPECT_EQ (link.sharedScale(), -1);
    EXPECT_EQ (link.statusText(), "ORLUNE LINK  D#   -  Orlune Keys");
    EXPECT_EQ (parseFile (file)->getStringAttribute ("key"), "3");
}

TEST (AnvexLinkStatus, ListsEachNameOnceWithTheSharedKeyAndScale)
{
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
        std::vector<AnvexLink::Member> members;
        for (const auto* n : c.names)
            members.push_back ({ n });
        EXPECT_EQ (AnvexLink::statusText (members, c.key, c.scale), c.expected);
    }
}

TEST_F (AnvexLinkTest, ProcessesOnOneFileEachAppearOnceAndLeaveOrExpire)
{
    std::vector<std::unique_ptr<Peer>> peers;
    const auto a = startPeer (peers, "Orlune FX", 20);
    const auto b = startPeer (peers, "Orlune FX", 20);
    const auto c = startPeer (peers, "Orlune Keys", 20);
    ASSERT_FALSE (a.isEmpty() || b.isEmpty() || c.isEmpty());

    // The peers rewrite the file back to back: an update skips while one of
    // them holds the lock.
    AnvexLink link ("Orlune FX", folder, lock, Joining::whenAsked);
    ASSERT_TRUE (waitFor ([&] { return link.update (false); }));
    EXPECT_EQ (link.members().size(), 3u);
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
    editLocked (file, lockFile,
                [&] (juce::XmlElement& root)
                {
                    for (auto* m : memberEntries (root))
                        if (m->getStringAttribute ("id") == b)
                            m->setAttribute ("seen", juce::String (juce::Time::currentTimeMillis() - 6000));
                });
    ASSERT_TRUE (waitFor ([&] { return link.update (false); }));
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

// Another holder of the lock costs an update no wait: it skips, and the next
// beat tries again. Lock files that are not the user's own are replaced, so
// no other user can stall this one; the framework's old machine-wide lock of
// the same name means nothing any more.
TEST_F (AnvexLinkTest, AnUpdateNeverWaitsForTheLockAndNoOtherUserCanHoldIt)
{
    constexpr uid_t otherUser = 65534; // nobody
    struct Case
    {
        const char* holder;
        const char* mode; // the linkpeer's
        int owner;        // of a lock file made before: -1 none, 0 this user, 1 another
        mode_t permissions;
        bool skips;
    };
    const Case cases[] = {
        { "another process of this user", "hold", -1, 0, true },
        { "another user, with a lock file anyone may open", "hold", 1, 0666, false },
        { "another user, with a private lock file", "hold", 1, 0600, false },
        { "this user, with a lock file anyone may open", "hold", 0, 0666, false },
        { "the machine-wide lock of the same name", "hold-named", -1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.holder);
        folder.deleteRecursively();
        folder.createDirectory();
        if (c.owner >= 0)
        {
            ASSERT_TRUE (lockFile.create());
            ASSERT_EQ (::chmod (lockFile.getFullPathName().toRawUTF8(), c.permissions), 0);
            if (c.owner == 1 && ::chown (lockFile.getFullPathName().toRawUTF8(), otherUser, otherUser) != 0)
            {
                std::cout << "[ SKIPPED  ] " << c.holder << ": giving a file away needs root\n";
                continue;
            }
        }
        Holder holder (c.mode, std::strcmp (c.mode, "hold") == 0 ? lockFile.getFullPathName() : lock, scratch.folder);
        ASSERT_TRUE (holder.started);

        const auto link = driven();
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back (millisecondsOf ([&] { link->update (false); }));
        std::sort (times.begin(), times.end());
        EXPECT_EQ (contains (idsIn (file), link->id), !c.skips);
        EXPECT_LT (times[2], c.skips ? 5.0 : 50.0) << "median of five updates, in ms";

        struct stat st;
        ASSERT_EQ (::stat (lockFile.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (st.st_uid, ::geteuid());
        EXPECT_EQ (st.st_mode & 0777, 0600u);

        if (c.skips)
        {
            // A holder that keeps the lock for 2 s is frozen: updates go on
            // without it.
            juce::Thread::sleep (AnvexLink::frozenHolderMs + 100);
            EXPECT_LT (millisecondsOf ([&] { link->update (false); }), 50.0);
            EXPECT_TRUE (contains (idsIn (file), link->id));
        }
        holder.release();
        link->update (true);
    }
}

namespace
{
// A host that runs several instances in one process and creates and destroys
// some on a thread of its own while the heartbeat writes too: no removal may
// be written over by a concurrent update and its entry linger.
TEST_F (AnvexLinkTest, InstancesOfOneProcessComingAndGoingOnAnotherThreadLeaveNoEntryBehind)
{
    AnvexLink resident ("Orlune FX", folder, lock, Joining::whenAsked);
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
                // The visitors before may not all have left the file yet.
                if (visitor.statusText().contains ("Orlune FX"))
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

    // The visitors' entries leave on the heartbeat, moments after them.
    EXPECT_TRUE (waitFor ([&] { return idsIn (file) == std::vector<juce::String> { resident.id }; }, 2000));
    resident.update (false);
    EXPECT_EQ (resident.statusText(), alone);
}
} // namespace

// A disk that fills up part-way through a write: the file is replaced whole
// or not at all, and no temporary stays behind.
TEST (AnvexLinkFile, AShortWriteLeavesTheOldFileAndNothingElse)
{
    orlune::test::ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("Link.xml");
    const juce::String old = "<AnvexLink key=\"3\"/>";
    const juce::String text = "<?xml version=\"1.0\"?>\r\n<AnvexLink key=\"3\">" +
                              juce::String::repeatedString ("<Member id=\"abc\" seen=\"1\"/>", 200) + "</AnvexLink>";
    const auto size = (size_t) text.getNumBytesAsUTF8();

    struct Case
    {
        const char* what;
        size_t room;  // bytes the disk takes before it is full
        size_t chunk; // most bytes one write(2) takes
    };
    const Case cases[] = {
        { "a full disk", 0, 1 << 20 },
        { "room for a few bytes", 5, 1 << 20 },
        { "room for all but one byte, in small writes", size - 1, 100 },
        { "room for everything, in small writes", size, 100 },
        { "room to spare", size + 4096, 1 << 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (target.replaceWithText (old));
        size_t left = c.room;
        const auto fillingDisk = [&] (int fd, const void* data, size_t n) -> ssize_t
        {
            if (left == 0)
            {
                errno = ENOSPC;
                return -1;
            }
            const auto written = ::write (fd, data, std::min ({ n, left, c.chunk }));
            left -= (size_t) written;
            return written;
        };
        const bool whole = c.room >= size;
        EXPECT_EQ (pv::linkfile::replaceWhole (target, text.toRawUTF8(), size, fillingDisk), whole);
        EXPECT_EQ (target.loadFileAsString(), whole ? text : old);
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    }

    // A target that cannot be renamed over (here a folder with something in
    // it) fails at once, without the framework's half second of retries.
    const auto folderTarget = scratch.folder.getChildFile ("Taken.xml");
    ASSERT_TRUE (folderTarget.getChildFile ("inside").create());
    bool replaced = true;
    EXPECT_LT (millisecondsOf ([&] { replaced = pv::linkfile::replaceWhole (folderTarget, text.toRawUTF8(), size); }),
               50.0);
    EXPECT_FALSE (replaced);
    EXPECT_TRUE (folderTarget.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (AnvexLinkFile, TemporariesOfKilledWritersAreRemovedOnceTheirWriterIsGone)
{
    orlune::test::ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("Link.xml");
    // A process that has ended, and been reaped.
    const auto ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ASSERT_GT (ended, 0);
    ASSERT_EQ (::waitpid (ended, nullptr, 0), ended);
    const auto gone = juce::String ((int) ended);
    const auto me = juce::String ((int) ::getpid());

    struct Case
    {
        juce::String name;
        int ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        { "Link_temp-" + gone + "-1.xml", 5, true },  // its writer is gone
        { "Link_temp-" + gone + "-2.xml", 0, false }, // too young to tell
        { "Link_temp-" + me + "-3.xml", 5, true },    // an earlier process of this number
        { "Link_temp-1-4.xml", 5, false },            // its writer runs
        { "Link_temp-1-5.xml", 120, true },           // abandoned, whoever wrote it
        { "Link_temp2f3a9c01.xml", 5, false },        // the framework's name, no writer known
        { "Link_temp2f3a9c02.xml", 120, true },       //   and abandoned
        { "Link_temp-x-1.xml", 5, false },            // not a name of ours
        { "Presets.xml", 120, false },                // not a temporary at all
    };
    for (const auto& c : cases)
    {
        const auto f = scratch.folder.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("<AnvexLink"));
        ASSERT_TRUE (
            f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (c.ageSeconds)));
    }

    // The first update of a file in a process sweeps, under the lock.
    AnvexLink link ("Orlune FX", scratch.folder, "AnvexAudioLink", Joining::whenAsked);
    link.update (false);
    for (const auto& c : cases)
        EXPECT_EQ (scratch.folder.getChildFile (c.name).exists(), !c.removed) << c.name;
    EXPECT_TRUE (contains (idsIn (target), link.id));
    link.update (true);
}

namespace
{
const juce::String three = "<Member id=\"keys00000001\" name=\"Orlune Keys\" linked=\"1\" seen=\"SEEN\"/>"
                           "<Member id=\"bass00000002\" name=\"Orlune Bass\" linked=\"0\" seen=\"SEEN\" colour=\"x\"/>"
                           "<Member id=\"synth0000003\" name=\"Orlune Synth\" linked=\"1\" seen=\"SEEN\"/>";

// ` a0="value" a1="value"...`, or in single quotes, where a value may hold
// raw double quotes.
juce::String attributesOf (int count, const juce::String& value, char quote = '"')
{
    juce::String out;
    for (int i = 0; i < count; ++i)
        out << " a" << i << "=" << quote << value << quote;
    return out;
}

juce::String elementsOf (int count)
{
    juce::String out;
    for (int i = 0; i < count; ++i)
        out << "<P/>";
    return out;
}
} // namespace

// What the link reads, it can write and read again: the written form grows
// (escaping, wrapping, the own entry), so foreign content is cut to keep it
// inside the reader's caps, never the entries of running instances or the
// shared key.
TEST_F (AnvexLinkTest, AFileAcceptedAtTheCapsIsWrittenSoThatItLoadsAgain)
{
    const juce::String others = "Orlune Keys, Orlune Bass, Orlune Synth";
    struct Case
    {
        const char* what;
        juce::String rootAttributes, body, listed;
    };
    const Case cases[] = {
        // Each wraps onto a line of its own when written.
        { "8000 root attributes", attributesOf (8000, "twenty-characters-ab"), {}, others },
        // Written as &quot; each.
        { "an attribute of quotes", " q='" + juce::String::repeatedString ("\"", 45000) + "'", {}, others },
        // Written as &#20013; each.
        { "text of ideographs",
          {},
          "<Notes>" + juce::String::repeatedString (juce::String::fromUTF8 ("\xe4\xb8\xad"), 80000) + "</Notes>",
          others },
        // With the root and the three entries at the cap; the own entry is one more.
        { "4092 elements", {}, elementsOf (4092), others },
        { "8000 attributes on an instance's entry",
          {},
          "<Member id=\"wide00000004\" name=\"Orlune Pads\" seen=\"SEEN\"" + attributesOf (8000, "\"\"\"\"\"", '\'') +
              "/>",
          "Orlune Pads, " + others },
    };
    // The other instances' entries stay live for 5 s past their "seen"; a
    // sanitizer build takes longer than that over a case, so each round
    // starts with them freshly seen (the same number of digits, so the size
    // the caps judge does not change).
    const auto freshSeen = [] { return juce::String (juce::Time::currentTimeMillis() + 3000); };
    auto seen = freshSeen();
    const auto freshen = [&] (const juce::File& linkFile)
    {
        const auto now = freshSeen();
        const auto before = linkFile.loadFileAsString();
        ASSERT_TRUE (linkFile.replaceWithText (before.replace ("seen=\"" + seen + "\"", "seen=\"" + now + "\""), false,
                                               false, nullptr));
        seen = now;
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A folder per case: the last case's entry leaves on the heartbeat.
        const auto caseFolder = scratch.folder.getChildFile ("case" + juce::String (n++));
        const auto caseFile = caseFolder.getChildFile ("Link.xml");
        caseFolder.createDirectory();
        const auto text = ("<?xml version=\"1.0\"?>\n<AnvexLink key=\"3\" scale=\"1\" stamp=\"77\" from=\"ab\"" +
                           c.rootAttributes + ">" + c.body + three + "</AnvexLink>")
                              .replace ("SEEN", seen);
        ASSERT_TRUE (caseFile.replaceWithText (text, false, false, nullptr));
        ASSERT_NE (AnvexLink::readDocument (caseFile), nullptr) << "accepted as read";
        {
            auto copy = AnvexLink::readDocument (caseFile);
            AnvexLink::refreshDocument (*copy, "own000000000", "Orlune FX", juce::Time::currentTimeMillis(), false);
            juce::MemoryOutputStream plain;
            copy->writeTo (plain);
            EXPECT_FALSE (pv::acceptOutsideText (plain.getData(), plain.getDataSize(), pv::linkFileLimits))
                << "the case should be beyond the caps as the framework writes it";
        }

        const auto link = std::make_unique<AnvexLink> ("Orlune FX", caseFolder, lock, Joining::whenAsked);
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            freshen (caseFile);
            link->update (false);
            const auto root = AnvexLink::readDocument (caseFile);
            ASSERT_NE (root, nullptr) << "written beyond the caps: " << caseFile.getSize() << " bytes";
            EXPECT_EQ (link->statusText(), "ORLUNE LINK  D# Major  -  " + c.listed);
            for (const auto& id : { juce::String ("keys00000001"), juce::String ("bass00000002"),
                                    juce::String ("synth0000003"), link->id })
                EXPECT_TRUE (contains (idsIn (caseFile), id)) << id;
            for (const auto& [attribute, value] :
                 { std::pair ("key", "3"), { "scale", "1" }, { "stamp", "77" }, { "from", "ab" } })
                EXPECT_EQ (root->getStringAttribute (attribute), value) << attribute;
        }
    }
}
