#include "link/AnvexLink.h"

namespace pv
{

namespace
{
// How long an update waits for another instance to finish its own. An update
// holds the lock for a few milliseconds (JUCE's move may retry for a few
// hundred when the file is busy), so this bound is never reached while the
// family behaves. It is reached when the holder is frozen (a host stopped in a
// debugger) or when the file system refuses locks outright (JUCE's POSIX lock
// then retries for ever); the update then runs unlocked like one whose lock
// file cannot be made, instead of hanging the host's message thread.
constexpr int lockWaitMs = 1000;

// Updates of instances in the same process. The machine-wide lock is a POSIX
// record lock, which never excludes threads of its own process and is dropped
// by the first close of the lock file in the process.
juce::CriticalSection& processLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::String makeId()
{
    return juce::Uuid().toString().removeCharacters ("-").substring (0, 12).toLowerCase();
}
} // namespace

juce::File AnvexLink::standardFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Orlune Audio");
}

juce::File AnvexLink::defaultFolder()
{
    const auto path = juce::SystemStats::getEnvironmentVariable (folderVariable, {}).trim();
    if (path.isEmpty())
        return standardFolder();
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

AnvexLink::AnvexLink (const juce::String& productName, const juce::File& folder, const juce::String& lock,
                      Joining joining)
    : name (productName), id (makeId()), file (folder.getChildFile (fileName)), lockName (lock), machineLock (lock)
{
    if (joining == Joining::atOnce)
        join();
}

AnvexLink::~AnvexLink()
{
    cancelPendingUpdate();
    stopTimer();
    // An instance that never joined has no entry, and must not create the file.
    if (joined.load())
        update (true);
}

void AnvexLink::join()
{
    joined.store (true);
    if (timerRequested.exchange (true))
        return;
    // The timer's own fields belong to the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        startTimer (updateIntervalMs);
    else
        triggerAsyncUpdate();
}

void AnvexLink::handleAsyncUpdate()
{
    startTimer (updateIntervalMs);
}

void AnvexLink::timerCallback()
{
    update (false);
}

void AnvexLink::update (bool leaving)
{
    // An update writes the entry, so the destructor must remove it again.
    joined.store (true);
    const juce::ScopedLock inProcess (processLock());

    // JUCE reports success when it could not even open its lock file (the
    // update then runs unlocked, as intended) and failure only after the wait
    // above; either way the update goes on, and only a lock entered is left.
    const bool locked = machineLock.enter (lockWaitMs);

    file.getParentDirectory().createDirectory();

    auto root = readDocument (file);
    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("AnvexLink");

    auto live = refreshDocument (*root, id, name, juce::Time::currentTimeMillis(), leaving);

    // Written to a temporary file beside the target and moved over it, so a
    // reader without the lock sees the old file or the new one, never half of
    // one. A failed write changes nothing; the status still reflects the read.
    root->writeTo (file);

    members = std::move (live);
    sharedKey = root->hasAttribute ("key") ? root->getIntAttribute ("key") : -1;
    sharedScale = root->hasAttribute ("scale") ? root->getIntAttribute ("scale") : -1;

    if (locked)
        machineLock.exit();
}

juce::String AnvexLink::keyName (int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::isPositiveAndBelow (key, (int) std::size (names)) ? juce::String (names[key]) : juce::String();
}

juce::String AnvexLink::scaleName (int scale)
{
    static const char* const names[] = { "Minor", "Major", "Minor Pent", "Major Pent", "Chromatic" };
    return juce::isPositiveAndBelow (scale, (int) std::size (names)) ? juce::String (names[scale]) : juce::String();
}

juce::String AnvexLink::statusText() const
{
    juce::StringArray names;
    for (const auto& m : members)
        names.addIfNotAlreadyThere (m.name);

    juce::String text ("ORLUNE LINK");
    if (sharedKey >= 0)
        text << "  " << keyName (sharedKey) << " " << scaleName (sharedScale);
    text << "  -  ";
    text << (names.isEmpty() ? juce::String ("no other Orlune plugins in this session") : names.joinIntoString (", "));
    return text;
}

} // namespace pv
