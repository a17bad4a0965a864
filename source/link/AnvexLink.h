#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <vector>

namespace pv
{

// Membership in the family's shared link file. Every running instance of every
// Orlune plug-in keeps one <Member> entry in "Link.xml", refreshes it twice a
// second and removes it when it ends; from the entries of the others this
// instance builds the status line of the editor's header.
//
// [message thread] everything: construction, the timer, statusText() and
// destruction. The file itself is shared with other processes and is only
// rewritten under the machine-wide lock "AnvexAudioLink", which every
// family plug-in shares.
//
// Where the file lives: "Orlune Audio/Link.xml" in the user's application-data
// folder, unless the environment variable ORLUNE_LINK_DIR names another folder
// when the link is built, or the caller passes a folder. The test binary sets
// ORLUNE_LINK_DIR to a scratch folder in its main(), so every processor a test
// builds, and every helper process it starts, stays out of the user's file.
class AnvexLink : public juce::Timer, private juce::AsyncUpdater
{
public:
    struct Member
    {
        juce::String name;
    };

    static constexpr const char* folderVariable = "ORLUNE_LINK_DIR";
    static constexpr const char* fileName = "Link.xml";
    static constexpr const char* standardLockName = "AnvexAudioLink";
    static constexpr int updateIntervalMs = 500;
    static constexpr juce::int64 staleAfterMs = 5000;
    // A "seen" more than this far in the future is stale too.
    static constexpr juce::int64 aheadLimitMs = 5000;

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

    // Stores the name and makes the id; joining at once starts the 500 ms
    // timer. The file is not touched until the first tick. Tests that hold the
    // lock for long, or hammer it, pass a lock of their own so they stall no
    // real instance.
    explicit AnvexLink (const juce::String& productName, const juce::File& folder = defaultFolder(),
                        const juce::String& lock = standardLockName, Joining joining = Joining::atOnce);
    // Stops the timer and, once joined, removes this instance's entry from the file.
    ~AnvexLink() override;

    // [any thread] Starts the 500 ms timer (off the message thread, through
    // the message queue); a second call changes nothing.
    void join();
    // True once join() was called, the timer started or an update ran.
    bool hasJoined() const { return joined.load(); }

    // One locked read-modify-write of the file: drops stale entries, refreshes
    // (or, when leaving, removes) this instance's entry and re-reads the others
    // and the shared key and scale.
    void update (bool leaving);
    void timerCallback() override;

    // "ORLUNE LINK", the shared key and scale when the file has a key, and the
    // names of the other running instances.
    juce::String statusText() const;

    // The file's document, or nullptr when it is missing, unreadable, malformed
    // or has another root than AnvexLink.
    static std::unique_ptr<juce::XmlElement> readDocument (const juce::File& file);

    // The in-memory part of update(): with the current time `now`, removes the
    // stale entries of other instances, refreshes or removes the own entry
    // (`ownId`, `ownName`), and returns the live others in document order.
    static std::vector<Member> refreshDocument (juce::XmlElement& root, const juce::String& ownId,
                                                const juce::String& ownName, juce::int64 now, bool leaving);

    static juce::String keyName (int key);
    static juce::String scaleName (int scale);

    const juce::String name;
    // 12 lower-case hexadecimal digits, new for every instance; never saved.
    const juce::String id;
    std::vector<Member> members;
    int sharedKey = -1;
    int sharedScale = -1;

    // The link file this instance reads and rewrites, and the name of the
    // machine-wide lock it rewrites it under.
    const juce::File file;
    const juce::String lockName;

private:
    void handleAsyncUpdate() override;

    juce::InterProcessLock machineLock;
    std::atomic<bool> joined { false };
    std::atomic<bool> timerRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnvexLink)
};

} // namespace pv
