// Idle instances cost the process nothing: with their windows closed (never
// opened, or opened and closed again) no timer calls back and no thread
// wakes over a second, except the link's heartbeat, one for the process.
// Measured in a process of its own (tests/idleprobe), so that whatever other
// tests leave running in this one does not count.
#include "support/LinkFolder.h"
#include "support/Process.h"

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
