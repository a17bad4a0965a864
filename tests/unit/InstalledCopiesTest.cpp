// Our hosts check the bundle they are given. A user who installed the
// plug-in (scripts/demo into ~/.lv2 and ~/.vst3, or the Debian package) and
// then builds from source has a copy with the same URI and class on the
// search paths, which JUCE's hosting classes read before the given bundle: a
// broken copy must not hide the build, and a working stale one must not be
// tested in its place.
#include "support/Artefacts.h"
#include "support/Process.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{
enum class Decoy
{
    emptyBinaries, // an interrupted install
    staleCopy      // an older build that still loads, under another name
};

// A home with copies of both bundles installed as a user installs them, and
// LV2_PATH pointing at them too.
struct DecoyHome
{
    juce::File home = makeTempFolder ("orlune-decoys");
    juce::File lv2Bundle { juce::String (artefacts::lv2Dir) + "/OrluneFX.lv2" };
    juce::File vst3Bundle { artefacts::vst3Bundle };

    explicit DecoyHome (Decoy decoy)
    {
        const auto lv2Copy = home.getChildFile (".lv2/OrluneFX.lv2");
        const auto vst3Copy = home.getChildFile (".vst3/OrluneFX.vst3");
        EXPECT_TRUE (lv2Bundle.copyDirectoryTo (lv2Copy));
        EXPECT_TRUE (vst3Bundle.copyDirectoryTo (vst3Copy));
        if (decoy == Decoy::emptyBinaries)
        {
            EXPECT_TRUE (lv2Copy.getChildFile ("libOrluneFX.so").replaceWithData (nullptr, 0));
            EXPECT_TRUE (vst3Copy.getChildFile ("Contents/x86_64-linux/OrluneFX.so").replaceWithData (nullptr, 0));
        }
        else
        {
            const auto dsp = lv2Copy.getChildFile ("dsp.ttl");
            const auto text = dsp.loadFileAsString();
            EXPECT_TRUE (text.contains ("doap:name \"Orlune FX\""));
            EXPECT_TRUE (dsp.replaceWithText (text.replace ("doap:name \"Orlune FX\"", "doap:name \"Stale FX\"")));
        }
    }

    ~DecoyHome() { home.deleteRecursively(); }

    ProcessResult run (const char* program, const juce::String& arguments) const
    {
        return runCommand ("HOME=" + shellQuote (home.getFullPathName()) +
                               " LV2_PATH=" + shellQuote (home.getChildFile (".lv2").getFullPathName()) + " " +
                               shellQuote (program) + " " + arguments,
                           120000);
    }
};
} // namespace

TEST (InstalledCopies, EachOfOurHostsLoadsTheGivenBundleWhateverCopyIsInstalledForTheUser)
{
    ORLUNE_SKIP_WITHOUT (hostBin);
    ORLUNE_SKIP_WITHOUT (validateBin);
    ORLUNE_SKIP_WITHOUT (lifecycleBin);
    for (const auto decoy : { Decoy::emptyBinaries, Decoy::staleCopy })
    {
        const DecoyHome h (decoy);
        const auto what = decoy == Decoy::emptyBinaries ? "copies with empty binaries" : "a stale copy";
        for (const auto& [format, bundle] : { std::pair { "LV2", h.lv2Bundle }, std::pair { "VST3", h.vst3Bundle } })
        {
            const auto path = shellQuote (bundle.getFullPathName());
            auto r = h.run (artefacts::hostBin, path);
            EXPECT_EQ (r.exitCode, 0) << format << ", " << what << "\n" << r.output;
            EXPECT_TRUE (r.output.contains ("loaded: Orlune FX (" + juce::String (format) + ")"))
                << format << ", " << what << "\n"
                << r.output;

            r = h.run (artefacts::validateBin, path + " --strictness 1 --no-editor --only 'plug-in info'");
            EXPECT_EQ (r.exitCode, 0) << format << ", " << what << "\n" << r.output;
            EXPECT_TRUE (r.output.contains (" passed, 0 failed")) << format << ", " << what << "\n" << r.output;
        }
        const auto r = h.run (artefacts::lifecycleBin, "--cycles 2 " + shellQuote (h.vst3Bundle.getFullPathName()) +
                                                           " " + shellQuote (h.lv2Bundle.getFullPathName()));
        EXPECT_EQ (r.exitCode, 0) << what << "\n" << r.output;
        for (const auto* format : { "VST3", "LV2" })
            EXPECT_TRUE (r.output.contains ("Orlune FX (" + juce::String (format) + "): 2 cycles"))
                << format << ", " << what << "\n"
                << r.output;
    }
}
