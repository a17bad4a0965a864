// Idle instances cost the process nothing: with their windows closed (never
// opened, or opened and closed again) no timer calls back and no thread
// wakes over a second, except the link's heartbeat, one for the process.
// Measured in a process of its own (tests/idleprobe), so that whatever other
// tests leave running in this one does not count.
#include "support/Artefacts.h"
#include "support/LinkFolder.h"
#include "support/Process.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
#ifdef ORLUNE_IDLEPROBE_BIN
constexpr const char* idleProbeBin = ORLUNE_IDLEPROBE_BIN;
#else
constexpr const char* idleProbeBin = nullptr;
#endif

// ThreadSanitizer's runtime starts a thread of its own with the program's
// first thread, and it wakes ten times a second: beside it a count of the
// program's wake-ups means nothing. AddressSanitizer's starts none.
#if defined(__SANITIZE_THREAD__)
constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool threadSanitizer = true;
#else
constexpr bool threadSanitizer = false;
#endif
#else
constexpr bool threadSanitizer = false;
#endif
} // namespace

TEST (IdleInstance, IdleInstancesWithTheirWindowsClosedRegisterNoTimerAndWakeNoThreadButTheLinkHeartbeat)
{
    if (idleProbeBin == nullptr)
        GTEST_SKIP() << "orlune-idleprobe was not built";
    if (threadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's own thread wakes the process";

    struct Case
    {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        { "two instances, prepared and given a block, window never opened", "" },
        { "two instances whose windows were opened and closed again", "--window" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A link file of the probe's own, with no other member to read or write.
        const orlune::test::ScopedLinkFolder link;
        const auto r = orlune::test::runCommand (orlune::test::shellQuote (idleProbeBin) + " " + c.args, 120000);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("idle: clean")) << r.output;
    }
}

// In a plug-in host the framework's LV2 wrapper runs a message thread of its
// own; with nothing to do it must sleep until a message or an event comes,
// not look at the clock. Over three seconds in which a bare host (no JUCE of
// its own) asks nothing of the instance, no thread of the process wakes but
// the link's heartbeat.
TEST (IdleInstance, AnIdleLv2InstanceInABareHostWakesNoThreadButTheLinkHeartbeat)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    ORLUNE_SKIP_WITHOUT (lv2TransportHostBin);
    if (threadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's own thread wakes the process";

    const orlune::test::ScopedLinkFolder link;
    const auto dir = orlune::test::makeTempFolder ("orlune-idle-lv2");
    const auto in = dir.getChildFile ("in.f32"), out = dir.getChildFile ("out.f32");
    const std::vector<float> silence (2 * 4800, 0.0f);
    ASSERT_TRUE (in.replaceWithData (silence.data(), silence.size() * sizeof (float)));
    const auto r = orlune::test::runCommand (
        orlune::test::shellQuote (orlune::test::artefacts::lv2TransportHostBin) + " " +
            orlune::test::shellQuote (juce::String (orlune::test::artefacts::lv2Dir) + "/OrluneFX.lv2") + " " +
            orlune::test::shellQuote (in.getFullPathName()) + " " + orlune::test::shellQuote (out.getFullPathName()) +
            " idle 120",
        60000);
    dir.deleteRecursively();
    ASSERT_EQ (r.exitCode, 0) << r.output;
    int threads = 0;
    for (const auto& line : juce::StringArray::fromLines (r.output))
    {
        if (!line.startsWith ("woke "))
            continue;
        ++threads;
        const auto name = line.fromFirstOccurrenceOf ("woke ", false, false).upToLastOccurrenceOf (" ", false, false);
        if (name != "Orlune link")
        {
            EXPECT_EQ (line.getTrailingIntValue(), 0) << line;
        }
    }
    EXPECT_GT (threads, 0) << "the wrapper's message thread at least runs beside the host's: " << r.output;
}
