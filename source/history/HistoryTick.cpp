#include "history/HistoryTick.h"

#include "ui/TickClients.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pv
{

namespace
{
class Ticker;
Ticker& ticker();

// The beat is a thread of ours that posts one tick at a time to the message
// thread, not a framework timer: a framework timer cannot be stopped from a
// host thread, and one left registered keeps the framework's timer thread
// alive past the last instance, running on in a plug-in library the host
// then unloads. The beat is joined when the last client leaves, on whatever
// thread that is; it never waits for the message thread, so joining it costs
// at most the post it is making.
class Ticker
{
public:
    void add (HistoryTick::Client& c)
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        clients.add (c);
        if (!beat.joinable())
            startBeat();
    }

    void remove (HistoryTick::Client& c)
    {
        // Waits here for a tick in progress on another thread; on the message
        // thread inside a tick the lock is already ours.
        const std::lock_guard<std::recursive_mutex> guard (lock);
        if (clients.remove (c) && clients.live() == 0)
            stopBeat();
    }

    int liveClients() const
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        return clients.live();
    }

    bool running() const
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        return beat.joinable();
    }

private:
    // [message thread]
    void tick()
    {
        posted = false;
        const std::lock_guard<std::recursive_mutex> guard (lock);
        clients.tickAll();
    }

    // Under `lock`, as is stopBeat, so a beat is started and joined by one
    // thread at a time.
    void startBeat()
    {
        stopping = false;
        beat = std::thread (
            [this]
            {
                std::unique_lock<std::mutex> guard (beatLock);
                while (!beatWake.wait_for (guard, std::chrono::milliseconds (HistoryTick::periodMs),
                                           [this] { return stopping; }))
                {
                    // One tick in flight at most: a message thread busy for a
                    // while catches up with one tick, not a queue of them.
                    if (!posted.exchange (true) && !juce::MessageManager::callAsync ([] { ticker().tick(); }))
                        posted = false;
                }
            });
    }

    void stopBeat()
    {
        if (!beat.joinable())
            return;
        {
            const std::lock_guard<std::mutex> guard (beatLock);
            stopping = true;
        }
        beatWake.notify_all();
        beat.join();
    }

    mutable std::recursive_mutex lock;
    TickClients<HistoryTick::Client> clients;
    std::thread beat;
    std::mutex beatLock;
    std::condition_variable beatWake;
    bool stopping = false;
    std::atomic<bool> posted { false };
};

// Lives as long as the process: a tick posted before the last client left
// must still find it.
Ticker& ticker()
{
    static auto* t = new Ticker();
    return *t;
}
} // namespace

void HistoryTick::add (Client& client)
{
    ticker().add (client);
}

void HistoryTick::remove (Client& client)
{
    ticker().remove (client);
}

int HistoryTick::clientCount()
{
    return ticker().liveClients();
}

bool HistoryTick::isRunning()
{
    return ticker().running();
}

} // namespace pv
