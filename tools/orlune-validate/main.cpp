// orlune-validate: loads a built VST3 or LV2 bundle through JUCE's hosting
// classes and puts it through what hosts and plug-in validators do to it,
// with an allocation and lock trap around every process call.
#include "orlune-validate/Validator.h"

#include "common/Arguments.h"

#include <dlfcn.h>
#include <iostream>

namespace
{
// Printed to stdout with exit code 0 for --help, and to stderr with exit code 2 when the arguments
// are rejected. The 362880 is 9!, the number of ways to arrange the nine stage indices of an
// order, so it has to change if the number of stages does.
const char* const usage =
    "usage: orlune-validate BUNDLE [--strictness 1..10] [--seed N] [--only NAME]... [--no-editor] [--list]\n"
    "  BUNDLE        a .vst3 or .lv2 bundle folder\n"
    "  --strictness  how many tests run and how hard (default 5; 10 also tries all 362880 module orders)\n"
    "  --only        run only the tests whose name contains NAME\n"
    "  --no-editor   skip the editor test (it needs a display: use xvfb-run -a)\n";

// JUCE's X11 windows look up the window manager's atoms without creating
// them and then set properties with atom 0 when there is no window manager
// (a bare Xvfb), which kills the process with BadAtom. Intern them first, on
// a connection kept open so the server does not reset and forget them.
void internWindowManagerAtoms()
{
    // Without a display there is no server to hold the atoms, so a headless run skips all of this.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;
    // Xlib is opened at run time, so this function adds no link dependency and simply does nothing
    // where the library is absent. The handle is never closed, because the connection opened below
    // has to last as long as the process.
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<Open> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (dlsym (x11, "XInternAtom"));
    void* display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || intern == nullptr)
        return;
    // The last argument 0 is only_if_exists = False, which makes the server create a missing atom
    // instead of returning None. The returned values can be dropped: atoms belong to the server,
    // so creating them here serves every later connection.
    for (const char* name : { "WM_PROTOCOLS",
                              "WM_TAKE_FOCUS",
                              "WM_DELETE_WINDOW",
                              "_NET_WM_PING",
                              "WM_CHANGE_STATE",
                              "WM_STATE",
                              "_NET_WM_USER_TIME",
                              "_NET_ACTIVE_WINDOW",
                              "_NET_WM_PID",
                              "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN",
                              "XdndAware",
                              "XdndEnter",
                              "XdndLeave",
                              "XdndPosition",
                              "XdndStatus",
                              "XdndDrop",
                              "XdndFinished",
                              "XdndSelection",
                              "XdndTypeList",
                              "XdndActionList",
                              "XdndActionCopy",
                              "XdndActionPrivate",
                              "XdndActionDescription",
                              "_XEMBED",
                              "_XEMBED_INFO",
                              "XdndActionMove",
                              "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO",
                              "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_ABOVE",
                              "_NET_FRAME_EXTENTS",
                              "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS",
                              "_NET_WM_ACTION_MOVE",
                              "_NET_WM_ACTION_RESIZE",
                              "_NET_WM_ACTION_CLOSE",
                              "_NET_WM_ACTION_MINIMIZE",
                              "_NET_WM_ACTION_MAXIMIZE",
                              "_NET_WM_ACTION_FULLSCREEN",
                              "_NET_WM_ACTION_CHANGE_DESKTOP" })
        intern (display, name, 0);
}

// Parses the arguments, then runs the tests in the order allTests() gives them, all on one
// Context. Returns 0 when nothing failed, 1 when a test failed and 2 for bad usage.
int run (orlune::Arguments args)
{
    using namespace orlune::validate;
    Options options;
    bool list = false;
    while (args.more())
    {
        if (args.take ("--help"))
        {
            std::cout << usage;
            return 0;
        }
        // Text that is not a number reads as 0, which the range check after the loop turns into a
        // usage error. A seed has no such check, so there 0 is taken as it is.
        if (args.take ("--strictness", 1))
            options.strictness = args.next().getIntValue();
        else if (args.take ("--seed", 1))
            options.seed = args.next().getLargeIntValue();
        else if (args.take ("--only", 1))
            options.only.add (args.next());
        else if (args.take ("--verbose"))
            options.verbose = true;
        else if (args.take ("--no-editor"))
            options.editor = false;
        else if (args.take ("--list"))
            list = true;
        else if (!args.peek().startsWith ("--") && options.bundle.isEmpty())
            options.bundle = args.next();
        else
        {
            // Reached by an unknown option and also by a second bundle path, since the branch
            // above accepts one only while options.bundle is empty.
            std::cerr << usage;
            return 2;
        }
    }
    // Listing works without a bundle, but the strictness range applies to it too.
    if (options.strictness < 1 || options.strictness > 10 || (options.bundle.isEmpty() && !list))
    {
        std::cerr << usage;
        return 2;
    }

    // Shared by all tests, so real-time totals gathered from one test's instances are still there
    // for a later one.
    Context ctx (options);
    int passed = 0, failed = 0, skipped = 0;
    for (const auto& test : allTests())
    {
        if (list)
        {
            std::cout << test.minStrictness << "\t" << test.name << "\n";
            continue;
        }
        // Several --only values widen the choice: a test is wanted if its name contains at least
        // one of them, ignoring case.
        bool wanted = options.only.isEmpty();
        for (const auto& o : options.only)
            wanted = wanted || test.name.containsIgnoreCase (o);
        // Matched by exact name, as is "editor" below, so renaming either test means changing it
        // here as well. This overrides --only but not the test's minimum strictness.
        if (test.name == "real-time safety")
            wanted = true; // it reports on whatever ran before it
        if (!wanted || test.minStrictness > options.strictness || (test.name == "editor" && !options.editor))
        {
            ++skipped;
            continue;
        }
        // Flushed before the test starts, so its name is already visible if the plug-in hangs or
        // takes the process down.
        std::cout << "[ RUN  ] " << test.name << std::endl;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        Outcome outcome;
        // The outcome lives outside the try block, so notes and failures recorded before an
        // exception are still printed.
        try
        {
            test.run (ctx, outcome);
        }
        catch (const std::exception& e)
        {
            outcome.fail (juce::String ("exception: ") + e.what());
        }
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        for (const auto& n : outcome.notes)
            std::cout << "         " << n << "\n";
        // Caps the output at ten failures: with 13, ten are printed and the line after says "...
        // and 3 more".
        for (const auto& f :
             outcome.failures.size() > 10 ? juce::StringArray (outcome.failures.begin(), 10) : outcome.failures)
            std::cout << "         FAILED: " << f << "\n";
        if (outcome.failures.size() > 10)
            std::cout << "         ... and " << outcome.failures.size() - 10 << " more\n";
        // Notes never affect the result; a test passes if it recorded no failure.
        const bool ok = outcome.failures.isEmpty();
        std::cout << (ok ? "[ PASS ] " : "[ FAIL ] ") << test.name << " (" << juce::String (seconds, 1) << " s)"
                  << std::endl;
        (ok ? passed : failed)++;
    }
    // Leaves before the summary, whose counts and format mean nothing when no test has run.
    if (list)
        return 0;
    std::cout << "orlune-validate: " << options.bundle << " (" << ctx.format << "), strictness " << options.strictness
              << "\n";
    std::cout << "validate: " << passed << " passed, " << failed << " failed, " << skipped << " skipped" << std::endl;
    // Skipped tests do not count against the result, so a run that skips everything returns 0 as
    // well.
    return failed == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    int rc = 0;
    // Has to come before JUCE is initialised, so that the atoms exist by the time JUCE looks them
    // up on its own connection.
    internWindowManagerAtoms();
    {
        // The inner block shuts JUCE down before main returns. By then run() has already destroyed
        // its Context, so the plug-in formats it holds go while JUCE is still up.
        juce::ScopedJuceInitialiser_GUI juce;
        rc = run (orlune::Arguments (argc, argv));
    }
    return rc;
}
