// Instances made and unmade the way hosts do it, on a host thread while the
// framework's message thread dispatches (tools/orlune-lifecycle). Under the
// sanitizer builds the program is instrumented as well, so a race or a use
// after free between the plug-in's message-thread work (timers, asynchronous
// loads) and a host thread that destroys the instance fails these tests.
#include "support/Artefacts.h"
#include "support/Process.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{
// Short runs: scripts/lifecycle-stress runs 500 cycles of each.
constexpr int cycles = 30;
} // namespace

TEST (LifecycleStress, OurProcessorComesAndGoesOnAHostThreadWhileTheMessageThreadRuns)
{
    ORLUNE_SKIP_WITHOUT (lifecycleInProcessBin);
    const auto r =
        runCommand (shellQuote (artefacts::lifecycleInProcessBin) + " --cycles " + juce::String (cycles), 280000);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("Orlune FX (in process): " + juce::String (cycles) + " cycles")) << r.output;
}

TEST (LifecycleStress, ShippedBundlesComeAndGoOnAHostThreadWhileTheMessageThreadRuns)
{
    ORLUNE_SKIP_WITHOUT (lifecycleBin);
    ORLUNE_SKIP_WITHOUT (vst3Bundle);
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    const auto lv2Bundle = juce::String (artefacts::lv2Dir) + "/OrluneFX.lv2";
    const auto r = runCommand (shellQuote (artefacts::lifecycleBin) + " --cycles " + juce::String (cycles) + " " +
                                   shellQuote (artefacts::vst3Bundle) + " " + shellQuote (lv2Bundle),
                               280000);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    for (const auto* format : { "VST3", "LV2" })
        EXPECT_TRUE (
            r.output.contains ("Orlune FX (" + juce::String (format) + "): " + juce::String (cycles) + " cycles"))
            << format << "\n"
            << r.output;
}

TEST (LifecycleStress, BadArgumentsAreAOneLineErrorWithAFailingExitCode)
{
    ORLUNE_SKIP_WITHOUT (lifecycleInProcessBin);
    for (const auto* args : { "--cycles 0", "--cycles ten", "--cycles", "--cycles -3", "--fast", "some.lv2" })
    {
        const auto r = runCommand (shellQuote (artefacts::lifecycleInProcessBin) + " " + args);
        EXPECT_EQ (r.exitCode, 1) << args << "\n" << r.output;
        EXPECT_TRUE (r.output.trim().startsWith ("orlune-lifecycle: error: ")) << args << "\n" << r.output;
        EXPECT_EQ (juce::StringArray::fromLines (r.output.trim()).size(), 1) << args << "\n" << r.output;
    }
}
