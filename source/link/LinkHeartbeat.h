#pragma once

// The process's one heartbeat on the link file, and the read-modify-write it
// and AnvexLink::update() share. Internal to the link.
#include "link/AnvexLink.h"

#include <mutex>

namespace pv
{

struct AnvexLink::Presence
{
    Presence (const juce::String& n, const juce::String& i, const juce::File& f, const juce::File& l)
        : name (n), id (i), file (f), lockFile (l)
    {
    }

    struct Status
    {
        std::vector<Member> members;
        int sharedKey = -1;
        int sharedScale = -1;
    };

    Status status() const
    {
        const std::lock_guard<std::mutex> guard (statusLock);
        return current;
    }

    void publish (Status s)
    {
        const std::lock_guard<std::mutex> guard (statusLock);
        current = std::move (s);
    }

    const juce::String name, id;
    const juce::File file, lockFile;
    // Set by the instance's destructor: the next write removes the entry.
    std::atomic<bool> leaving { false };

private:
    mutable std::mutex statusLock;
    Status current;
};

namespace linkbeat
{

// One presence's part in a rewrite: refreshed, or removed when leaving.
struct Visit
{
    AnvexLink::Presence* presence;
    bool leaving;
};

// One read-modify-write of the link file for presences that all share it and
// its lock, on the calling thread, one at a time per file in the process.
// False when skipped because another process holds the lock (unless it has
// held it for AnvexLink::frozenHolderMs, or `evenIfBusy`).
bool rewrite (const juce::File& file, const juce::File& lockFile, const std::vector<Visit>& visits, bool evenIfBusy);

// The process's heartbeat, started by the first instance that joins.
void enterHeartbeat (const std::shared_ptr<AnvexLink::Presence>& presence);
// Marks the presence as leaving and has the heartbeat remove its entry now
// (again and again while the lock is held elsewhere); returns at once.
void leaveHeartbeat (const std::shared_ptr<AnvexLink::Presence>& presence);

} // namespace linkbeat
} // namespace pv
