#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace pv::ui
{

// One message-thread timer for everything a window shows that follows the
// processor: the controls' automation, the meters, Motion's marker. One
// timer calls every client in turn instead of one timer per control (61 of
// them, each waking the timer thread), and it runs only while a client
// exists, so an instance whose window is closed registers no timer at all.
// [message thread] everything.
class SharedTick
{
public:
    static constexpr int rateHz = 30;

    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void tick() = 0;
    };

    // A client is called on every tick from add until remove; remove before
    // the client is destroyed.
    static void add (Client& client);
    static void remove (Client& client);

    // How many clients are registered, and whether the timer runs (for tests).
    static int clientCount();
    static bool isRunning();
};

} // namespace pv::ui
