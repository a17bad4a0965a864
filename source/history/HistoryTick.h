#pragma once

namespace pv
{

// One message-thread tick, every 100 ms, for the histories of every instance
// in the process; it runs only while one is registered.
//
// Each tick calls its clients under the tick's own lock, so remove() is a
// lifetime token: from any thread it waits exactly for a tick that is running
// to finish, and no later tick calls the client. Nothing else waits on
// anything: a host thread destroying an instance while the message thread is
// busy elsewhere, or blocked waiting for that host thread, takes the free
// lock at once; the tick itself only ever waits for an add or remove in
// progress, which holds the lock for a list edit (and, for the last client,
// the end of the thread that posts the ticks).
//
// [any thread] add and remove; a client may be added or removed, itself or
// another, from within its own tick.
class HistoryTick
{
public:
    static constexpr int periodMs = 100;

    class Client
    {
    public:
        virtual ~Client() = default;
        // [message thread]
        virtual void tick() = 0;
    };

    static void add (Client& client);
    // Returns once no tick is calling the client, and none ever will again.
    static void remove (Client& client);

    // For tests: how many clients are registered, and whether the tick runs.
    static int clientCount();
    static bool isRunning();
};

} // namespace pv
