#include "ui/SharedTick.h"

#include <algorithm>
#include <memory>

namespace pv::ui
{

namespace
{
// The beat exists only while a client does: a juce::Timer that is never
// destroyed keeps the framework's timer thread alive, and that thread would
// then post to the message queue while the process shuts it down.
class Ticker
{
public:
    void add (SharedTick::Client& c)
    {
        if (std::find (clients.begin(), clients.end(), &c) == clients.end())
            clients.push_back (&c);
        if (beat == nullptr)
            beat = std::make_unique<Beat> (*this);
        if (!beat->isTimerRunning())
            beat->startTimerHz (SharedTick::rateHz);
    }

    void remove (SharedTick::Client& c)
    {
        const auto it = std::find (clients.begin(), clients.end(), &c);
        if (it == clients.end())
            return;
        // A client removed during a tick leaves a gap, filled after the loop.
        const auto index = (size_t) std::distance (clients.begin(), it);
        if (ticking)
            clients[index] = nullptr;
        else
            clients.erase (it);
        if (liveClients() == 0 && beat != nullptr)
        {
            beat->stopTimer();
            // Within its own callback the beat is let go after the loop.
            if (!ticking)
                beat.reset();
        }
    }

    int liveClients() const
    {
        return (int) std::count_if (clients.begin(), clients.end(), [] (auto* c) { return c != nullptr; });
    }

    bool running() const { return beat != nullptr && beat->isTimerRunning(); }

private:
    struct Beat : juce::Timer
    {
        explicit Beat (Ticker& t) : ticker (t) {}
        void timerCallback() override { ticker.tickAll(); }
        Ticker& ticker;
    };

    void tickAll()
    {
        ticking = true;
        // Clients added during the tick wait for the next one.
        const size_t n = clients.size();
        for (size_t i = 0; i < n && i < clients.size(); ++i)
            if (auto* c = clients[i])
                c->tick();
        ticking = false;
        clients.erase (std::remove (clients.begin(), clients.end(), nullptr), clients.end());
        if (clients.empty() && beat != nullptr && !beat->isTimerRunning())
            juce::MessageManager::callAsync (
                [this]
                {
                    if (clients.empty() && !ticking)
                        beat.reset();
                });
    }

    std::vector<SharedTick::Client*> clients;
    std::unique_ptr<Beat> beat;
    bool ticking = false;
};

// Lives as long as the process: a window closing while the process ends must
// still find it.
Ticker& ticker()
{
    static auto* t = new Ticker();
    return *t;
}
} // namespace

void SharedTick::add (Client& client)
{
    ticker().add (client);
}

void SharedTick::remove (Client& client)
{
    ticker().remove (client);
}

int SharedTick::clientCount()
{
    return ticker().liveClients();
}

bool SharedTick::isRunning()
{
    return ticker().running();
}

} // namespace pv::ui
