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
    const int before = pv::HistoryTick::clientCount();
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

TEST (HistoryTick, RunsOnlyWhileAnInstanceExistsAndThenCommitsItsChanges)
{
    dispatchFor (2 * pv::HistoryTick::periodMs);
    ASSERT_EQ (pv::HistoryTick::clientCount(), 0) << "an instance of another test is still alive";
    EXPECT_FALSE (pv::HistoryTick::isRunning());

    // Built on a host thread, as hosts do.
    std::unique_ptr<PulsanvexFxProcessor> proc;
    std::thread host ([&] { proc = std::make_unique<PulsanvexFxProcessor>(); });
    host.join();
    dispatchFor (2 * pv::HistoryTick::periodMs);
    EXPECT_TRUE (pv::HistoryTick::isRunning());

    auto* drive = proc->apvts.getParameter ("fxM_dist_drive");
    drive->setValueNotifyingHost (0.9f);
    dispatchFor (5 * pv::HistoryTick::periodMs);
    EXPECT_EQ (proc->history.undoStack.size(), 1u) << "the change was not committed by the running tick";

    std::thread destroyer ([&] { proc.reset(); });
    destroyer.join();
    dispatchFor (2 * pv::HistoryTick::periodMs);
    EXPECT_FALSE (pv::HistoryTick::isRunning()) << "the tick kept running with no instance left";
}
