// The Standalone app's entry point: --help and --version answer on the
// terminal and exit before the framework starts, so they need no display
// (the framework's own entry point opens the window whatever the arguments).
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
const char* const usage = "usage: orlune-fx [--help | --version]\n"
                          "\n"
                          "Opens Orlune FX as an app of its own: the effect rack between the computer's audio\n"
                          "input and output, chosen under Options > Audio/MIDI Settings.\n"
                          "\n"
                          "  -h, --help     this text\n"
                          "  --version      print the version\n";
} // namespace

int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::printf ("orlune-fx %s\n", JucePlugin_VersionString);
            return 0;
        }
        if (argv[i][0] == '-')
        {
            std::fprintf (stderr, "orlune-fx: unknown option %s (see --help)\n", argv[i]);
            return 1;
        }
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
