// The shipped programs answer --help and --version on the terminal and exit
// at once, with no display to open a window on; an option they do not know
// is refused the same way.
#include "support/Artefacts.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

using namespace orlune::test;

TEST (CommandLineAnswers, HelpAndVersionPrintAndExitWithoutADisplayAndUnknownOptionsAreRefused)
{
    ORLUNE_SKIP_WITHOUT (standaloneBin);
    const juce::String version = JucePlugin_VersionString;
    struct Case
    {
        const char* program;
        const char* args;
        int exitCode;
        juce::String expected;
    };
    const Case cases[] = {
        { artefacts::standaloneBin, "--help", 0, "usage: orlune-fx" },
        { artefacts::standaloneBin, "-h", 0, "usage: orlune-fx" },
        { artefacts::standaloneBin, "--version", 0, "orlune-fx " + version + "\n" },
        { artefacts::standaloneBin, "--bogus", 1, "orlune-fx: unknown option --bogus" },
        { ORLUNE_RENDER_BIN, "--version", 0, "orlune-render " + version + "\n" },
        { ORLUNE_RENDER_BIN, "--help", 0, "--version" },
    };
    for (const auto& c : cases)
    {
        // A window that opened anyway would hang without a display: the
        // timeout stops it and the case fails.
        const auto r = runCommand ("env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 " + shellQuote (c.program) + " " +
                                   c.args + " 2>&1");
        SCOPED_TRACE (juce::String (c.program) + " " + c.args + ": " + r.output);
        EXPECT_EQ (r.exitCode, c.exitCode);
        EXPECT_TRUE (r.output.contains (c.expected));
    }
}
