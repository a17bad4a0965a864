#include "ui/SharedTick.h"

#include "ui/OnMessageThread.h"
#include "ui/TickClients.h"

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
        clients.add (c);
        if (beat == nullptr)
            beat = std::make_unique<Beat> (*this);
        if (!beat->isTimerRunning())
            beat->startTimerHz (SharedTick::rateHz);
    }

    void remove (SharedTick::Client& c)
    {
        if (!clients.remove (c) || clients.live() > 0 || beat == nullptr)
            return;
        beat->stopTimer();
        // Within its own callback the beat is let go after the round.
        if (!clients.isTicking())
            beat.reset();
    }

    int liveClients() const { return clients.live(); }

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
        clients.tickAll();
        if (clients.empty() && beat != nullptr && !beat->isTimerRunning())
            juce::MessageManager::callAsync (
                [this]
                {
                    if (clients.empty() && !clients.isTicking())
                        beat.reset();
                });
    }

    TickClients<SharedTick::Client> clients;
    std::unique_ptr<Beat> beat;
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
    ORLUNE_ASSERT_MESSAGE_THREAD();
    ticker().add (client);
}

void SharedTick::remove (Client& client)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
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
