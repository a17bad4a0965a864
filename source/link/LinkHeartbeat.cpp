#include "link/LinkHeartbeat.h"
#include "link/LinkFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace pv::linkbeat
{

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto beatInterval = std::chrono::milliseconds (AnvexLink::updateIntervalMs);
// How soon a removal skipped for a busy lock is tried again.
constexpr auto leaveRetry = std::chrono::milliseconds (50);
// How long the process's last removals may try for the lock as it ends.
constexpr auto finalTries = std::chrono::milliseconds (200);
constexpr double sweepEveryMs = 60000.0;

// Per link file in this process: one read-modify-write at a time, how long
// another process has held the lock, and when the leftovers of killed
// writers were last looked for.
struct FileState
{
    std::mutex io;
    double busySinceMs = -1.0;
    double lastSweepMs = -1.0;
};

FileState& stateOf (const juce::File& file)
{
    // Never destroyed: a rewrite may run while the process ends.
    static auto* lock = new std::mutex;
    static auto* states = new std::map<juce::String, std::unique_ptr<FileState>>;
    const std::lock_guard<std::mutex> guard (*lock);
    auto& state = (*states)[file.getFullPathName()];
    if (state == nullptr)
        state = std::make_unique<FileState>();
    return *state;
}

// Has the framework make the statics of its own that a rewrite uses (the
// string pool behind attribute names, above all) before the heartbeat's end
// at exit is registered: statics end in the reverse order of their making,
// so these then outlive the heartbeat's last removals.
void touchWhatARewriteUses()
{
    auto root = juce::parseXML ("<AnvexLink key=\"1\"><Member id=\"a\" seen=\"1\"/><P/></AnvexLink>");
    if (root == nullptr)
        return;
    AnvexLink::refreshDocument (*root, "b", "c", 1, false);
    AnvexLink::writtenForm (*root, { "b" });
    linkfile::staleTemporaries (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("orlune-no-such-folder")
                                    .getChildFile ("Link.xml"));
    (void) AnvexLink::readDocument (juce::File());
}

// The heartbeat thread. Created by the first instance that joins, it waits
// without waking while no instance is joined, and ends with the process or
// when the plug-in's library is unloaded, after writing the removals still
// due.
class Heartbeat
{
public:
    using PresencePtr = std::shared_ptr<AnvexLink::Presence>;

    static void enter (const PresencePtr& presence)
    {
        const std::lock_guard<std::mutex> guard (instanceLock());
        instance().add (presence, false);
    }

    static void leave (const PresencePtr& presence)
    {
        presence->leaving.store (true);
        const std::lock_guard<std::mutex> guard (instanceLock());
        instance().add (presence, true);
    }

    ~Heartbeat()
    {
        {
            const std::lock_guard<std::mutex> guard (instanceLock());
            if (current == this)
                current = nullptr;
        }
        {
            const std::lock_guard<std::mutex> guard (mutex);
            quitting = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    Heartbeat() : thread ([this] { run(); }) {}

    static std::mutex& instanceLock()
    {
        static auto* lock = new std::mutex;
        return *lock;
    }

    // [under instanceLock]
    static Heartbeat& instance()
    {
        // Ends the heartbeat as the process ends or the library is unloaded.
        struct AtExit
        {
            ~AtExit()
            {
                std::unique_lock<std::mutex> guard (instanceLock());
                auto* last = current;
                guard.unlock();
                delete last;
            }
        };
        static const bool touched = (touchWhatARewriteUses(), true);
        static AtExit atExit;
        juce::ignoreUnused (touched, atExit);
        if (current == nullptr)
            current = new Heartbeat();
        return *current;
    }

    void add (const PresencePtr& presence, bool leaving)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            if (std::find (present.begin(), present.end(), presence) == present.end())
                present.push_back (presence);
            leaveRequested = leaveRequested || leaving;
        }
        wake.notify_all();
    }

    // The presences of `visiting` that share a file and lock, in joining
    // order; with `leavingOnly`, only the groups with a removal due.
    static std::vector<std::vector<PresencePtr>> groups (const std::vector<PresencePtr>& visiting, bool leavingOnly)
    {
        std::vector<std::vector<PresencePtr>> out;
        for (const auto& p : visiting)
        {
            auto g = std::find_if (out.begin(), out.end(),
                                   [&] (const std::vector<PresencePtr>& group)
                                   { return group[0]->file == p->file && group[0]->lockFile == p->lockFile; });
            if (g == out.end())
                out.push_back ({ p });
            else
                g->push_back (p);
        }
        if (leavingOnly)
            out.erase (std::remove_if (out.begin(), out.end(),
                                       [] (const std::vector<PresencePtr>& group) {
                                           return std::none_of (group.begin(), group.end(),
                                                                [] (const PresencePtr& p)
                                                                { return p->leaving.load(); });
                                       }),
                       out.end());
        return out;
    }

    // One rewrite per file; returns the leaving presences whose removal was
    // written.
    static std::vector<PresencePtr> pass (const std::vector<PresencePtr>& visiting, bool leavingOnly, bool evenIfBusy)
    {
        std::vector<PresencePtr> gone;
        for (const auto& group : groups (visiting, leavingOnly))
        {
            std::vector<Visit> visits;
            for (const auto& p : group)
                visits.push_back ({ p.get(), p->leaving.load() });
            if (rewrite (group[0]->file, group[0]->lockFile, visits, evenIfBusy))
                for (size_t i = 0; i < visits.size(); ++i)
                    if (visits[i].leaving)
                        gone.push_back (group[i]);
        }
        return gone;
    }

    void forget (const std::vector<PresencePtr>& gone)
    {
        present.erase (std::remove_if (present.begin(), present.end(),
                                       [&] (const PresencePtr& p)
                                       { return std::find (gone.begin(), gone.end(), p) != gone.end(); }),
                       present.end());
    }

    bool removalsDue() const
    {
        return std::any_of (present.begin(), present.end(), [] (const PresencePtr& p) { return p->leaving.load(); });
    }

    void run()
    {
        juce::Thread::setCurrentThreadName ("Orlune link");
        std::unique_lock<std::mutex> lock (mutex);
        auto nextBeat = Clock::now() + beatInterval;
        auto retryAt = Clock::time_point::max();
        while (!quitting)
        {
            if (present.empty())
            {
                // No instance: nothing wakes this thread until one joins.
                wake.wait (lock, [this] { return quitting || !present.empty(); });
                nextBeat = Clock::now() + beatInterval;
                continue;
            }
            wake.wait_until (lock, std::min (nextBeat, retryAt), [this] { return quitting || leaveRequested; });
            if (quitting)
                break;
            const auto now = Clock::now();
            const bool beat = now >= nextBeat;
            if (!beat && !leaveRequested && now < retryAt)
                continue;
            leaveRequested = false;
            const auto visiting = present;
            lock.unlock();
            const auto gone = pass (visiting, !beat, false);
            lock.lock();
            forget (gone);
            retryAt = removalsDue() ? Clock::now() + leaveRetry : Clock::time_point::max();
            if (beat)
                nextBeat = std::max (nextBeat + beatInterval, Clock::now() + beatInterval / 2);
        }

        // The removals still due as the process ends: tried briefly while
        // the lock is busy, then written without it rather than left to
        // linger for five seconds in every other instance's list.
        const auto deadline = Clock::now() + finalTries;
        while (removalsDue())
        {
            const bool last = Clock::now() >= deadline;
            const auto visiting = present;
            lock.unlock();
            const auto gone = pass (visiting, true, last);
            lock.lock();
            forget (gone);
            if (last)
                break;
            if (removalsDue())
                wake.wait_for (lock, std::chrono::milliseconds (20));
        }
    }

    static inline Heartbeat* current = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<PresencePtr> present;
    bool quitting = false;
    bool leaveRequested = false;
    std::thread thread;
};
} // namespace

bool rewrite (const juce::File& file, const juce::File& lockFile, const std::vector<Visit>& visits, bool evenIfBusy)
{
    auto& state = stateOf (file);
    const std::lock_guard<std::mutex> io (state.io);

    // Removals from a file that is gone (its folder deleted, say) have
    // nothing to do, and must not make it again.
    const bool onlyLeaving = std::all_of (visits.begin(), visits.end(), [] (const Visit& v) { return v.leaving; });
    if (onlyLeaving && !file.exists())
        return true;

    file.getParentDirectory().createDirectory();
    const linkfile::Lock lock (lockFile);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    if (lock.state() == linkfile::Lock::State::busy)
    {
        if (state.busySinceMs < 0.0)
            state.busySinceMs = nowMs;
        if (!evenIfBusy && nowMs - state.busySinceMs < AnvexLink::frozenHolderMs)
            return false;
    }
    else
        state.busySinceMs = -1.0;

    if (state.lastSweepMs < 0.0 || nowMs - state.lastSweepMs >= sweepEveryMs)
    {
        linkfile::removeStaleTemporaries (file);
        state.lastSweepMs = nowMs;
    }

    auto root = AnvexLink::readDocument (file);
    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("AnvexLink");

    const auto now = juce::Time::currentTimeMillis();
    juce::StringArray staying;
    std::vector<AnvexLink::Presence::Status> statuses;
    for (const auto& v : visits)
    {
        statuses.push_back ({ AnvexLink::refreshDocument (*root, v.presence->id, v.presence->name, now, v.leaving) });
        if (!v.leaving)
            staying.add (v.presence->id);
    }
    const int key = root->hasAttribute ("key") ? root->getIntAttribute ("key") : -1;
    const int scale = root->hasAttribute ("scale") ? root->getIntAttribute ("scale") : -1;

    // A failed write changes nothing; the status still reflects the read.
    if (const auto bytes = AnvexLink::writtenForm (*root, staying))
        linkfile::replaceWhole (file, bytes->getData(), bytes->getSize());

    for (size_t i = 0; i < visits.size(); ++i)
    {
        statuses[i].sharedKey = key;
        statuses[i].sharedScale = scale;
        visits[i].presence->publish (std::move (statuses[i]));
    }
    return true;
}

void enterHeartbeat (const std::shared_ptr<AnvexLink::Presence>& presence)
{
    Heartbeat::enter (presence);
}

void leaveHeartbeat (const std::shared_ptr<AnvexLink::Presence>& presence)
{
    Heartbeat::leave (presence);
}

} // namespace pv::linkbeat
