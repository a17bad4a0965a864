#include "history/HistoryTick.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace pv
{

namespace
{
class Ticker : private juce::Timer
{
public:
    void add (HistoryTick::Client& c)
    {
        bool first = false;
        {
            const std::lock_guard<std::recursive_mutex> guard (lock);
            if (std::find (clients.begin(), clients.end(), &c) != clients.end())
                return;
            first = liveClients() == 0;
            clients.push_back (&c);
        }
        if (!first)
            return;
        if (juce::MessageManager::existsAndIsCurrentThread())
            restart();
        else
            juce::MessageManager::callAsync ([this] { restart(); });
    }

    void remove (HistoryTick::Client& c)
    {
        // Waits here for a tick in progress on another thread; on the message
        // thread inside a tick the lock is already ours.
        const std::lock_guard<std::recursive_mutex> guard (lock);
        const auto it = std::find (clients.begin(), clients.end(), &c);
        if (it == clients.end())
            return;
        // Removed during a tick: a gap, closed after the loop.
        if (ticking)
            *it = nullptr;
        else
            clients.erase (it);
        // Off the message thread the next tick stops the timer.
        if (liveClients() == 0 && !ticking && juce::MessageManager::existsAndIsCurrentThread())
            stopTimer();
    }

    int liveClients() const
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        return (int) std::count_if (clients.begin(), clients.end(), [] (auto* c) { return c != nullptr; });
    }

    bool running() const
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        return timerRunning;
    }

private:
    // [message thread] Stopped and started again rather than left running:
    // after the framework shut down its timer thread (the last instance of a
    // plug-in gone), only a fresh start brings that thread back.
    void restart()
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        if (liveClients() == 0)
            return;
        stopTimer();
        startTimer (HistoryTick::periodMs);
        timerRunning = true;
    }

    void stopTimer()
    {
        juce::Timer::stopTimer();
        timerRunning = false;
    }

    void timerCallback() override
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        ticking = true;
        // Clients added during the tick wait for the next one.
        const size_t n = clients.size();
        for (size_t i = 0; i < n && i < clients.size(); ++i)
            if (auto* c = clients[i])
                c->tick();
        ticking = false;
        clients.erase (std::remove (clients.begin(), clients.end(), nullptr), clients.end());
        if (clients.empty())
            stopTimer();
    }

    mutable std::recursive_mutex lock;
    std::vector<HistoryTick::Client*> clients;
    bool ticking = false;
    bool timerRunning = false;
};

// Lives as long as the process: a message posted to start it, or a history
// removed while the process ends, must still find it.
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
