// orlune-lifecycle: what a host does to a plug-in over a session, many times
// over and quickly. Each cycle creates an instance, prepares it, runs a few
// blocks, saves and restores its state, releases it and destroys it, all on a
// thread of the "host" while the framework's message thread runs its dispatch
// loop, so the plug-in's timers and asynchronous updates fire there meanwhile,
// as they do in a real host. Built with the sanitizers, it finds the races and
// uses after free between those two threads that single-threaded tests miss.
//
//   orlune-lifecycle [--cycles N] BUNDLE...   the shipped VST3 or LV2 bundles,
//                                             through JUCE's hosting classes
//   orlune-lifecycle-inproc [--cycles N]      our processor itself, created by
//                                             createPluginFilter() as the
//                                             plug-in wrappers create it
//
// Prints one line per plug-in and exits 0, or prints one error line and
// exits 1 at the first failure.
#include "orlune-lifecycle/Lifecycle.h"

#include "common/Arguments.h"

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "orlune-lifecycle: error: " << message << "\n";
    return 1;
}

#if ORLUNE_LIFECYCLE_IN_PROCESS
const char* const usage = "usage: orlune-lifecycle-inproc [--cycles N]\n";
#else
const char* const usage = "usage: orlune-lifecycle [--cycles N] BUNDLE...\n";
#endif
} // namespace

int main (int argc, char* argv[])
{
    orlune::Arguments args (argc, argv);
    int cycles = 500;
    juce::StringArray bundles;
    while (args.more())
    {
        if (args.take ("--help"))
        {
            std::cout << usage;
            return 0;
        }
        if (args.take ("--cycles"))
        {
            const auto value = args.next();
            cycles = value.getIntValue();
            if (!value.containsOnly ("0123456789") || value.isEmpty() || cycles <= 0)
                return fail ("--cycles needs a positive whole number, not '" + value + "'");
        }
        else if (args.peek().startsWith ("--"))
            return fail ("unknown option " + args.peek() + " (" + juce::String (usage).trim() + ")");
        else
            bundles.add (args.next());
    }

    // The main thread is the message thread, as in a host.
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioPluginFormatManager> formats;
    std::vector<orlune::lifecycle::Target> targets;
    juce::String error;
#if ORLUNE_LIFECYCLE_IN_PROCESS
    if (!bundles.isEmpty())
        return fail ("no bundles here: this build cycles the processor itself (" + juce::String (usage).trim() + ")");
    targets.push_back (orlune::lifecycle::inProcessTarget());
#else
    if (bundles.isEmpty())
        return fail (juce::String (usage).trim());
    formats = orlune::lifecycle::makeFormats();
    for (const auto& bundle : bundles)
    {
        auto target = orlune::lifecycle::bundleTarget (*formats, bundle, error);
        if (!target.create)
            return fail (error);
        targets.push_back (std::move (target));
    }
#endif

    const auto results = orlune::lifecycle::runOnHostThread (targets, cycles);
    for (const auto& r : results)
    {
        if (r.error.isNotEmpty())
            return fail (r.name + ", cycle " + juce::String (r.cycles + 1) + ": " + r.error);
        std::cout << "orlune-lifecycle: " << r.name << ": " << r.cycles << " cycles in " << juce::String (r.seconds, 1)
                  << " s\n";
    }
    return 0;
}
