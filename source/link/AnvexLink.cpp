/*
 * Keeps one instance's side of the shared link file: where the file is, which id its entry
 * carries, and what the others' entries say as text. The instance works through a Presence it
 * shares with the heartbeat: join() hands it over, update() passes it to a rewrite on the calling
 * thread, and the readers take the last published status from it. One process-wide flag makes
 * join() do nothing and update() only read.
 */
#include "link/AnvexLink.h"
#include "link/LinkHeartbeat.h"

#include <iterator>

namespace pv
{

namespace
{
std::atomic<bool> processKeptOut { false };

juce::String makeId()
{
    // The first 12 of the UUID's 32 digits are 48 random bits; its fixed version digit comes after
    // them.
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
    // A relative path is taken from the working directory; an absolute one is used as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

AnvexLink::AnvexLink (const juce::String& productName, const juce::File& folder, const juce::String& lock,
                      Joining joining)
    : name (productName), id (makeId()), file (folder.getChildFile (fileName)), lockName (lock),
      lockFile (folder.getChildFile (lock + ".lock")), presence (std::make_shared<Presence> (name, id, file, lockFile))
{
    if (joining == Joining::atOnce)
        join();
}

// An instance built after keepThisProcessOut() sets neither flag, so its end leaves the file alone
// too.
AnvexLink::~AnvexLink()
{
    // An instance that never joined has no entry, and must not create the file.
    if (joined.load() || wroteEntry.load())
        linkbeat::leaveHeartbeat (presence);
}

void AnvexLink::keepThisProcessOut()
{
    processKeptOut.store (true);
}

void AnvexLink::join()
{
    // The flag is tested first, so a process kept out never marks the instance as joined. The
    // exchange lets just one of several callers enter the heartbeat.
    if (processKeptOut.load() || joined.exchange (true))
        return;
    linkbeat::enterHeartbeat (presence);
}

bool AnvexLink::update (bool leaving)
{
    const auto now = juce::Time::currentTimeMillis();
    if (processKeptOut.load())
    {
        // Only a look at the others: the file stays as it is.
        Presence::Status status;
        if (auto root = readDocument (file))
        {
            // Passing true for leaving keeps an entry for this instance out of the result; the
            // edited document is then dropped, not saved.
            status.members = refreshDocument (*root, id, name, now, true);
            // -1 keeps a missing key apart from key 0, which is C.
            status.sharedKey = root->hasAttribute ("key") ? root->getIntAttribute ("key") : -1;
            status.sharedScale = root->hasAttribute ("scale") ? root->getIntAttribute ("scale") : -1;
        }
        presence->publish (std::move (status));
        return true;
    }

    // An update writes the entry, so the destructor must remove it again.
    wroteEntry.store (true);
    return linkbeat::rewrite (file, lockFile, { { presence.get(), leaving } }, false);
}

std::vector<AnvexLink::Member> AnvexLink::members() const
{
    return presence->status().members;
}

int AnvexLink::sharedKey() const
{
    return presence->status().sharedKey;
}

int AnvexLink::sharedScale() const
{
    return presence->status().sharedScale;
}

juce::String AnvexLink::keyName (int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Out of range gives an empty string, so -1 for no key is fine here.
    return juce::isPositiveAndBelow (key, (int) std::size (names)) ? juce::String (names[key]) : juce::String();
}

juce::String AnvexLink::scaleName (int scale)
{
    static const char* const names[] = { "Minor", "Major", "Minor Pent", "Major Pent", "Chromatic" };
    return juce::isPositiveAndBelow (scale, (int) std::size (names)) ? juce::String (names[scale]) : juce::String();
}

juce::String AnvexLink::statusText() const
{
    // Read once, so that members, key and scale come from the same status.
    const auto status = presence->status();
    return statusText (status.members, status.sharedKey, status.sharedScale);
}

juce::String AnvexLink::statusText (const std::vector<Member>& members, int sharedKey, int sharedScale)
{
    juce::StringArray names;
    for (const auto& m : members)
        names.addIfNotAlreadyThere (m.name);

    juce::String text ("ORLUNE LINK");
    // Key 9 with scale 0 adds "A Minor".
    if (sharedKey >= 0)
        text << "  " << keyName (sharedKey) << " " << scaleName (sharedScale);
    text << "  -  ";
    text << (names.isEmpty() ? juce::String ("no other Orlune plugins in this session") : names.joinIntoString (", "));
    return text;
}

} // namespace pv
