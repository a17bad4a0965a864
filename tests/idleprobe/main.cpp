// orlune-idleprobe: whether idle instances of ours, their windows closed,
// wake anything, in a process of their own, so that nothing another test
// left running counts.
//
//   orlune-idleprobe [--window] [--instances N]
//
// (--instances 0: the message loop alone, which must be clean.)
//
// The process plays an LV2 host: this thread is the host's, and a thread of
// ours runs the framework's message loop the way the plug-in wrapper's own
// message thread does, sleeping until an event arrives. The instances (two
// by default) are made, prepared and given a block on this thread; with
// --window each one's window is also opened on the message thread, left
// open for a while so its timers run, and closed. Then, in windows of one
// second, the probe counts the context switches of every thread but this
// one and those that were there before main() began (a sanitizer runtime's
// own), and the messages the message loop dispatched: a timer callback is
// one. The framework's timer thread, once started, wakes every 100 ms
// whether or not a timer runs, so a quiet window also says it never started.
//
// The link's heartbeat is the one periodic work an idle process may do. Its
// thread ("Orlune link") is counted apart: one for the whole process, waking
// a few times per beat at most.
//
// Prints each window's figures and the threads that woke; the last line is
// "idle: clean" once a window had nothing else wake and nothing dispatched
// (within five windows, so that start-up work on a busy machine can end),
// otherwise "idle: woke" and the exit code is 1.
#include "FxPlugin/PluginProcessor.h"
#include "link/AnvexLink.h"
#include "support/HeadlessWindow.h"
#include "support/ThreadSwitches.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce::detail
{
// The framework's own steps of its Linux message loop, as the plug-in
// wrapper's message thread runs them.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
void waitForNextEventOnSystemQueue();
} // namespace juce::detail

namespace
{
using orlune::test::readThreads;

// The framework's message loop on a thread of its own: dispatch what is
// there, then sleep in poll() until the next event.
class MessageThread
{
public:
    MessageThread()
    {
        std::promise<void> started;
        thread = std::thread (
            [this, &started]
            {
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                started.set_value();
                while (!quit.load())
                {
                    if (juce::detail::dispatchNextMessageOnSystemQueue (true))
                        dispatched.fetch_add (1);
                    else
                        juce::detail::waitForNextEventOnSystemQueue();
                }
            });
        started.get_future().wait();
    }

    ~MessageThread()
    {
        juce::MessageManager::callAsync ([this] { quit = true; });
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    // Runs `f` on the message thread and waits for it.
    void call (std::function<void()> f)
    {
        std::promise<void> done;
        juce::MessageManager::callAsync (
            [&]
            {
                f();
                done.set_value();
            });
        done.get_future().wait();
    }

    std::atomic<long long> dispatched { 0 };

private:
    std::atomic<bool> quit { false };
    std::thread thread;
};

// Opens the instance's window on the stand-in desktop, lets its timers run,
// and closes it, as a user glancing at it would.
void openAndCloseWindow (MessageThread& messages, PulsanvexFxProcessor& proc)
{
    std::unique_ptr<orlune::test::HeadlessWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    messages.call (
        [&]
        {
            window = std::make_unique<orlune::test::HeadlessWindow>();
            editor.reset (proc.createEditorIfNeeded());
            window->addAndMakeVisible (*editor);
            window->open (editor->getWidth(), editor->getHeight());
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    messages.call (
        [&]
        {
            window->removeChildComponent (editor.get());
            editor.reset();
            window.reset();
        });
}

int usage()
{
    std::fprintf (stderr, "usage: orlune-idleprobe [--window] [--instances N]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    const auto runtimeThreads = readThreads();
    bool withWindow = false;
    int instances = 2;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--window")
            withWindow = true;
        else if (a == "--instances" && i + 1 < argc)
            instances = std::atoi (argv[++i]);
        else
            return usage();
    }
    if (instances < 0)
        return usage();

    const juce::ScopedJuceInitialiser_GUI juce;
    bool clean = false;
    {
        MessageThread messages;
        std::vector<std::unique_ptr<PulsanvexFxProcessor>> procs;
        for (int i = 0; i < instances; ++i)
        {
            auto proc = std::make_unique<PulsanvexFxProcessor>();
            proc->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (proc->getTotalNumInputChannels(), 512);
            buffer.clear();
            juce::MidiBuffer midi;
            proc->processBlock (buffer, midi);
            procs.push_back (std::move (proc));
        }
        if (withWindow)
            for (auto& p : procs)
                openAndCloseWindow (messages, *p);
        std::this_thread::sleep_for (std::chrono::seconds (1));

        const long self = (long) syscall (SYS_gettid);
        const int beatsPerWindow = 1000 / pv::AnvexLink::updateIntervalMs + 1;
        const long long linkAllowance = 4LL * beatsPerWindow;
        for (int w = 1; w <= 5 && !clean; ++w)
        {
            const auto before = readThreads();
            const auto dispatched0 = messages.dispatched.load();
            std::this_thread::sleep_for (std::chrono::seconds (1));
            const auto dispatched = messages.dispatched.load() - dispatched0;
            const auto after = readThreads();

            long long others = 0, link = 0;
            int linkThreads = 0;
            std::string woke;
            int ordinal = 0; // thread ids rise in the order the threads started
            for (const auto& [tid, t] : after)
            {
                ++ordinal;
                if (tid == self || runtimeThreads.count (tid) > 0)
                    continue;
                const auto b = before.find (tid);
                const long long n = t.switches - (b != before.end() ? b->second.switches : 0);
                const bool isLink = t.name == "Orlune link";
                linkThreads += isLink ? 1 : 0;
                (isLink ? link : others) += n;
                if (n > 0)
                    woke += "  thread " + std::to_string (ordinal) + " \"" + t.name + "\" (sleeps in " + t.waitsIn +
                            "): " + std::to_string (n) + "\n";
            }
            std::printf ("window %d: %lld wake-ups besides the link's, %lld messages dispatched, link thread %d with "
                         "%lld wake-ups (at most %lld)\n%s",
                         w, others, (long long) dispatched, linkThreads, link, linkAllowance, woke.c_str());
            clean = others == 0 && dispatched == 0 && linkThreads <= 1 && link <= linkAllowance;
        }
        std::fflush (stdout);
        procs.clear();
    }
    std::printf ("idle: %s\n", clean ? "clean" : "woke");
    return clean ? 0 : 1;
}
