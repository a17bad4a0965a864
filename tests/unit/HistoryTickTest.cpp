// The process's history tick: instances leave it from host threads without
// waiting for the message thread, except for a tick of ours that is running,
// and it costs nothing while no instance exists. Under the sanitizer builds a
// tick that outlived its history fails here.
#include "history/HistoryTick.h"
#include "FxPlugin/PluginProcessor.h"

#include "support/MessageDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace orlune::test;

// A client of the tick that runs `body` on each tick until it returns true.
struct TickClient : pv::HistoryTick::Client
{
    std::function<bool()> body;
    std::atomic<bool> finished { false };
    void tick() override
    {
        if (!finished && body())
            finished = true;
    }
};
} // namespace

// Each case runs its host thread while this thread plays the message thread
// as the case says; every timed step must return in under 50 ms.
TEST (HistoryTick, HostThreadsBuildAndDestroyWithoutWaitingForABusyOrWaitingMessageThread)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    using Times = std::vector<double>;
    const auto timed = [] (Times& times, const std::function<void()>& step)
    {
        const auto start = Clock::now();
        step();
        times.push_back (millisecondsSince (start));
    };

    struct Case
    {
        const char* name;
        bool messageThreadDispatches; // else it waits for the host thread
        std::function<Times()> hostThread;
    };
    const Case cases[] = {
        { "destroy while the message thread runs someone else's long callback", true,
          [&]
          {
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              // Owned by the callback too: it may run on after this returns.
              struct Flags
              {
                  std::atomic<bool> busy { false }, release { false };
              };
              const auto flags = std::make_shared<Flags>();
              juce::MessageManager::callAsync (
                  [flags]
                  {
                      flags->busy = true;
                      while (!flags->release)
                          std::this_thread::sleep_for (std::chrono::milliseconds (1));
                  });
              while (!flags->busy)
                  std::this_thread::sleep_for (std::chrono::milliseconds (1));
              Times t;
              timed (t, [&] { proc.reset(); });
              flags->release = true;
              return t;
          } },
        { "destroy while the message thread waits for the destroying thread", false,
          [&]
          {
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              Times t;
              timed (t, [&] { proc.reset(); });
              return t;
          } },
        { "build three and destroy them while the message thread waits", false,
          [&]
          {
              std::vector<std::unique_ptr<PulsanvexFxProcessor>> procs;
              Times t;
              for (int i = 0; i < 3; ++i)
                  timed (t, [&] { procs.push_back (std::make_unique<PulsanvexFxProcessor>()); });
              for (auto& p : procs)
                  timed (t, [&] { p.reset(); });
              return t;
          } },
        { "destroy holding the message manager's lock", true,
          [&]
          {
              auto proc = std::make_unique<PulsanvexFxProcessor>();
              const juce::MessageManagerLock mml;
              Times t;
              timed (t, [&] { proc.reset(); });
              return t;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<bool> done { false };
        Times times;
        std::thread host (
            [&]
            {
                times = c.hostThread();
                done = true;
            });
        if (c.messageThreadDispatches)
            dispatchUntil ([&] { return done.load(); });
        host.join();
        drain(); // what the host thread left for this thread
        for (const double ms : times)
        {
            std::printf ("%s: %.2f ms\n", c.name, ms);
            EXPECT_LT (ms, 50.0);
        }
    }
}

TEST (HistoryTick, ADestroyOnAHostThreadWaitsExactlyForATickThatIsRunning)
{
    auto proc = std::make_unique<PulsanvexFxProcessor>();
    std::atomic<bool> inTick { false };
    Clock::time_point tickEnded;
    TickClient slow;
    slow.body = [&]
    {
        inTick = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        tickEnded = Clock::now();
        return true;
    };
    pv::HistoryTick::add (slow);

    std::atomic<bool> done { false };
    Clock::time_point destroyed;
    std::thread host (
        [&]
        {
            while (!inTick)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            proc.reset();
            destroyed = Clock::now();
            done = true;
        });
    dispatchUntil ([&] { return done.load(); });
    host.join();
    pv::HistoryTick::remove (slow);
    ASSERT_TRUE (slow.finished);
    const double after = std::chrono::duration<double, std::milli> (destroyed - tickEnded).count();
    std::printf ("destroy returned %.2f ms after the tick\n", after);
    EXPECT_GE (after, 0.0) << "the destroy returned while a tick was running";
    EXPECT_LT (after, 50.0);
    drain();
}

TEST (HistoryTick, ATickMayDestroyAnInstanceAndLeaveTheTickItself)
{
    auto proc = std::make_unique<PulsanvexFxProcessor>();
    // A change to settle: the instance's history is a client of the tick.
    auto* drive = proc->apvts.getParameter ("fxM_dist_drive");
    drive->setValueNotifyingHost (0.9f);
    proc->history.joinTickIfWanted();
    const int before = pv::HistoryTick::clientCount();
    ASSERT_GE (before, 1);
    TickClient client;
    client.body = [&]
    {
        proc.reset(); // its history leaves during the tick
        pv::HistoryTick::remove (client);
        return true;
    };
    pv::HistoryTick::add (client);
    dispatchUntil ([&] { return client.finished.load(); });
    ASSERT_TRUE (client.finished);
    EXPECT_EQ (pv::HistoryTick::clientCount(), before - 1);
    drain();
}

// An idle instance wakes nothing: the tick runs while a history has a reset or
// a change to settle, and stops once it is done, instance or not.
TEST (HistoryTick, RunsOnlyWhileAHistoryHasSomethingToSettle)
{
    const auto settled = [] { dispatchUntil ([] { return !pv::HistoryTick::isRunning(); }); };
    settled();
    ASSERT_FALSE (pv::HistoryTick::isRunning()) << "a history of another test still has work";

    // Built on a host thread, as hosts do: the reset runs on the tick.
    std::unique_ptr<PulsanvexFxProcessor> proc;
    std::thread host ([&] { proc = std::make_unique<PulsanvexFxProcessor>(); });
    host.join();
    EXPECT_TRUE (pv::HistoryTick::isRunning());
    settled();
    EXPECT_FALSE (pv::HistoryTick::isRunning()) << "the tick kept running for an instance with nothing to settle";
    EXPECT_EQ (pv::HistoryTick::clientCount(), 0);

    // Host automation needs no tick; it is the starting point of the next step.
    std::thread automation ([&] { proc->apvts.getParameter ("fxM_util_pan")->setValueNotifyingHost (0.2f); });
    automation.join();
    EXPECT_FALSE (pv::HistoryTick::isRunning());

    // A change on the message thread joins the tick when the window asks.
    auto* drive = proc->apvts.getParameter ("fxM_dist_drive");
    drive->setValueNotifyingHost (0.9f);
    EXPECT_FALSE (pv::HistoryTick::isRunning()) << "joined from inside a parameter callback";
    proc->history.joinTickIfWanted();
    EXPECT_TRUE (pv::HistoryTick::isRunning());
    settled();
    EXPECT_EQ (proc->history.undoStack.size(), 1u) << "the change was not committed by the tick";
    proc->history.undo();
    EXPECT_FLOAT_EQ (proc->apvts.getParameter ("fxM_util_pan")->getValue(), 0.2f)
        << "the undo went back past the host's automation";

    std::thread destroyer ([&] { proc.reset(); });
    destroyer.join();
    EXPECT_FALSE (pv::HistoryTick::isRunning());
}
