#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace pv
{

// Membership in the family's shared link file. Every running instance of every
// Orlune plug-in keeps one <Member> entry in "Link.xml", refreshes it twice a
// second and removes it when it ends; from the entries of the others this
// instance builds the status line of the editor's header.
//
// The refreshing is done by one heartbeat per process, on a thread of its own:
// every 500 ms one read-modify-write of the file for all of the process's
// instances at once. Nothing here waits on the message thread or on the
// thread that destroys an instance: the destructor hands the entry's removal
// to the heartbeat, which writes it within moments.
//
// [any thread] construction, join(), statusText() and the other readers,
// destruction (one instance is not built, used and destroyed on several
// threads at once). update() runs a rewrite on the calling thread.
//
// The file is rewritten only under the user's own lock, a file beside it (see
// pv::linkfile::Lock), tried and never waited for: while another process holds
// it the heartbeat skips the beat. One that holds it for 2 s in a row is taken
// for frozen (a host stopped in a debugger), and the heartbeat goes on without
// the lock until it lets go.
//
// Where the file lives: "Orlune Audio/Link.xml" in the user's application-data
// folder, unless the environment variable ORLUNE_LINK_DIR names another folder
// when the link is built, or the caller passes a folder. The test binary sets
// ORLUNE_LINK_DIR to a scratch folder in its main(), so every processor a test
// builds, and every helper process it starts, stays out of the user's file.
class AnvexLink
{
public:
    struct Member
    {
        juce::String name;
    };

    static constexpr const char* folderVariable = "ORLUNE_LINK_DIR";
    static constexpr const char* fileName = "Link.xml";
    // The lock's file beside the link file is this name plus ".lock".
    static constexpr const char* standardLockName = "AnvexAudioLink";
    static constexpr int updateIntervalMs = 500;
    static constexpr juce::int64 staleAfterMs = 5000;
    // A "seen" more than this far in the future is stale too.
    static constexpr juce::int64 aheadLimitMs = 5000;
    // How long another process may hold the lock before the heartbeat stops
    // skipping its beats for it.
    static constexpr int frozenHolderMs = 2000;

    // "Orlune Audio" in the user's application-data folder (~/Library on macOS).
    static juce::File standardFolder();
    // ORLUNE_LINK_DIR when set and not empty, otherwise standardFolder().
    static juce::File defaultFolder();

    // When an instance enters the file. A plug-in joins only once a host
    // prepares it or its window opens: hosts and build tools that merely
    // construct one to read its description (JUCE's manifest helpers, plug-in
    // scanners) must leave the user's folder alone.
    enum class Joining
    {
        atOnce,
        whenAsked
    };

    // Stores the name and makes the id; joining at once enters the process's
    // heartbeat. The file is not touched until the heartbeat's next beat.
    // Tests that hold the lock for long, or hammer it, pass a lock name of
    // their own so they stall no real instance.
    explicit AnvexLink (const juce::String& productName, const juce::File& folder = defaultFolder(),
                        const juce::String& lock = standardLockName, Joining joining = Joining::atOnce);
    // Hands the removal of this instance's entry, if it has one, to the
    // heartbeat and returns at once.
    ~AnvexLink();

    // Enters the heartbeat, whose next beat writes this instance's entry; a
    // second call changes nothing.
    void join();
    // True once join() has entered the heartbeat.
    bool hasJoined() const { return joined.load(); }

    // For programs that build instances only to render offline: from now on
    // no instance of this process joins or writes the file, so a batch render
    // leaves it as it is. update() then only reads it. Call it before
    // building any.
    static void keepThisProcessOut();

    // One read-modify-write of the file on the calling thread, as a beat
    // does it for this instance alone: drops stale entries, refreshes (or,
    // when leaving, removes) this instance's entry and re-reads the others and
    // the shared key and scale. Skipped, without waiting, while another
    // process holds the lock: false then.
    bool update (bool leaving);

    // What the last rewrite read: the live other instances in file order, and
    // the file's shared key and scale (-1 when it has none).
    std::vector<Member> members() const;
    int sharedKey() const;
    int sharedScale() const;

    // "ORLUNE LINK", the shared key and scale when the file has a key, and the
    // names of the other running instances.
    juce::String statusText() const;
    static juce::String statusText (const std::vector<Member>& members, int sharedKey, int sharedScale);

    // The file's document, or nullptr when it is missing, unreadable, malformed
    // or has another root than AnvexLink.
    static std::unique_ptr<juce::XmlElement> readDocument (const juce::File& file);

    // The in-memory part of update(): with the current time `now`, removes the
    // stale entries of other instances, refreshes or removes the own entry
    // (`ownId`, `ownName`), and returns the live others in document order.
    static std::vector<Member> refreshDocument (juce::XmlElement& root, const juce::String& ownId,
                                                const juce::String& ownName, juce::int64 now, bool leaving);

    // The bytes to write for the document, in the framework's default XML
    // text format, that readDocument() accepts again: what is over the
    // reader's caps once written (escaping and line wrapping make a document
    // longer than the text it was read from) is cut from the document, the
    // foreign content first, then other instances' entries, last the shared
    // key; the entries of `ownIds` stay. Nothing only when even those alone
    // do not fit.
    static std::optional<juce::MemoryBlock> writtenForm (juce::XmlElement& root, const juce::StringArray& ownIds);

    static juce::String keyName (int key);
    static juce::String scaleName (int scale);

    const juce::String name;
    // 12 lower-case hexadecimal digits, new for every instance; never saved.
    const juce::String id;

    // The link file this instance reads and rewrites, and the lock's name and
    // file beside it.
    const juce::File file;
    const juce::String lockName;
    const juce::File lockFile;

    // What an instance shares with the heartbeat, which may still hold it for
    // the moment after the instance has gone.
    struct Presence;

private:
    const std::shared_ptr<Presence> presence;
    std::atomic<bool> joined { false };
    std::atomic<bool> wroteEntry { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnvexLink)
};

} // namespace pv
