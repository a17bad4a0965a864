// The plug-in window on a real (virtual) X display, in the Standalone app
// (which must start without any audio device) and in a real LV2 host. The
// screen is read from Xvfb's own frame-buffer file, so no screenshot tool is
// needed besides Xvfb itself.
#include "support/Artefacts.h"
#include "support/LinkFolder.h"
#include "support/Offscreen.h"
#include "support/Process.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

using namespace orlune::test;

namespace
{

juce::uint32 bigEndian (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

int lowestBit (juce::uint32 mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Reads an X window dump of a 32-bit true-colour screen, as Xvfb -fbdir keeps
// it; nothing when the file is missing, short or of another kind.
std::optional<juce::Image> readScreenDump (const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data) || data.getSize() < 100)
        return std::nullopt;
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    juce::uint32 h[25];
    for (int i = 0; i < 25; ++i)
        h[i] = bigEndian (bytes + 4 * i);
    const auto headerSize = h[0], version = h[1], format = h[2], width = h[4], height = h[5];
    const auto byteOrder = h[7], bitsPerPixel = h[11], bytesPerLine = h[12];
    const auto redMask = h[14], greenMask = h[15], blueMask = h[16], colours = h[19];
    const size_t pixels = (size_t) headerSize + (size_t) colours * 12;
    if (version != 7 || format != 2 || bitsPerPixel != 32 || width == 0 || height == 0 || width > 8192 ||
        height > 8192 || data.getSize() < pixels + (size_t) bytesPerLine * height)
        return std::nullopt;

    juce::Image image (juce::Image::RGB, (int) width, (int) height, false);
    for (juce::uint32 y = 0; y < height; ++y)
        for (juce::uint32 x = 0; x < width; ++x)
        {
            const auto* p = bytes + pixels + (size_t) y * bytesPerLine + 4 * x;
            const juce::uint32 v = byteOrder == 0 ? (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) |
                                                        ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24)
                                                  : bigEndian (p);
            image.setPixelAt ((int) x, (int) y,
                              juce::Colour ((juce::uint8) ((v & redMask) >> lowestBit (redMask)),
                                            (juce::uint8) ((v & greenMask) >> lowestBit (greenMask)),
                                            (juce::uint8) ((v & blueMask) >> lowestBit (blueMask))));
        }
    return image;
}

// The longest horizontal run of the header's orange line, and where it starts:
// the line's first row lies 54 px below the top of the editor.
struct OrangeRun
{
    int length = 0;
    juce::Point<int> start;
};

OrangeRun longestOrangeRun (const juce::Image& screen)
{
    OrangeRun best;
    for (int y = 0; y < screen.getHeight(); ++y)
    {
        int run = 0;
        for (int x = 0; x < screen.getWidth(); ++x)
        {
            run = sameColour (screen.getPixelAt (x, y), pv::hw::col::orange, 2) ? run + 1 : 0;
            if (run > best.length)
                best = { run, { x - run + 1, y } };
        }
    }
    return best;
}

// Reddish text pixels in the second status line (the link status, drawn once
// the editor's first one-second tick has read it).
int linkStatusPixels (const juce::Image& screen, juce::Point<int> editorOrigin)
{
    const auto area =
        juce::Rectangle<int> (editorOrigin.x + 330, editorOrigin.y + 28, 236, 18).getIntersection (screen.getBounds());
    return countPixels (screen.getClippedImage (area),
                        [] (juce::Colour c) { return c.getRed() > 120 && c.getRed() - c.getBlue() > 60; });
}

// What a program showed on a virtual screen while the test watched it.
struct Watched
{
    std::optional<juce::Image> screen; // the last frame looked at
    OrangeRun run;
    int statusPixels = 0;
    bool stillRunning = false; // the program was still up when the watch ended
    juce::String output;
};

// Runs script under xvfb-run on a 1280x1024 screen and watches the screen:
// first for the window's header line, then (within a few seconds) for its
// link status line, which shows that the window keeps running, its timer
// ticking. The script gets $1, a file whose appearance tells it to end its
// programs, and $2, a log file; env are extra VAR=value settings.
Watched watchOnDisplay (const juce::String& script, const juce::StringArray& env)
{
    const ScratchFolder scratch;
    const auto frames = scratch.folder.getChildFile ("frames");
    const auto home = scratch.folder.getChildFile ("home"); // settings files land here
    const auto done = scratch.folder.getChildFile ("done");
    const auto log = scratch.folder.getChildFile ("program.log");
    frames.createDirectory();
    home.createDirectory();

    juce::StringArray args { "env", "HOME=" + home.getFullPathName() };
    args.addArray (env);
    // xvfb-run -a takes the first free display from -n on; a start of its own
    // keeps tests that run at the same time from racing for the same one.
    const int firstDisplay = 100 + juce::Random::getSystemRandom().nextInt (800);
    args.addArray ({ "xvfb-run", "-a", "-n", juce::String (firstDisplay), "-s",
                     "-screen 0 1280x1024x24 -fbdir " + frames.getFullPathName(), "sh", "-c", script, "orlune-window",
                     done.getFullPathName(), log.getFullPathName() });
    Watched w;
    juce::ChildProcess child;
    if (!child.start (args))
    {
        w.output = "cannot start xvfb-run";
        return w;
    }

    // The script touches "$1.started" once its program is on its way: a JACK
    // host first waits its turn for the machine's one JACK session (up to five
    // minutes while other host tests hold it), and that wait is no slowness of
    // the window's.
    const auto started = juce::File (done.getFullPathName() + ".started");
    const auto turnDeadline = juce::Time::getMillisecondCounter() + 330000;
    while (!started.exists() && juce::Time::getMillisecondCounter() < turnDeadline && child.isRunning())
        juce::Thread::sleep (100);

    const auto screenFile = frames.getChildFile ("Xvfb_screen0");
    const auto windowDeadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < windowDeadline && child.isRunning())
    {
        juce::Thread::sleep (250);
        w.screen = readScreenDump (screenFile);
        if (w.screen && (w.run = longestOrangeRun (*w.screen)).length >= 800)
            break;
    }
    const auto origin = w.run.start.translated (0, -54);
    const auto statusDeadline = juce::Time::getMillisecondCounter() + 10000;
    while (w.run.length >= 800 && juce::Time::getMillisecondCounter() < statusDeadline && child.isRunning())
    {
        w.screen = readScreenDump (screenFile);
        if (w.screen && (w.statusPixels = linkStatusPixels (*w.screen, origin)) > 20)
            break;
        juce::Thread::sleep (250);
    }
    w.stillRunning = child.isRunning();
    done.create();
    if (!child.waitForProcessToFinish (20000))
        child.kill();
    w.output = child.readAllProcessOutput() + log.loadFileAsString();
    return w;
}

void expectTheEditorShowed (const Watched& w, const char* snapshotName)
{
    ASSERT_TRUE (w.screen.has_value()) << "no frame buffer from Xvfb\n" << w.output;
    keepSnapshot (*w.screen, snapshotName, 1);
    EXPECT_GE (w.run.length, 800) << "the header's orange line is not on the screen\n" << w.output;
    EXPECT_GT (w.statusPixels, 20) << "the link status line never appeared\n" << w.output;
    EXPECT_TRUE (w.stillRunning) << "the program ended while its window was being watched\n" << w.output;

    // Not a blank or single-colour screen: the editor's metal, text and knobs.
    juce::SortedSet<juce::uint32> distinct;
    for (int y = 0; y < w.screen->getHeight() && distinct.size() < 200; y += 3)
        for (int x = 0; x < w.screen->getWidth(); x += 3)
            distinct.add (w.screen->getPixelAt (x, y).getARGB());
    EXPECT_GE (distinct.size(), 200);
}

const char* const noXvfb = "xvfb-run is not installed (Debian package xvfb, installed by ORLUNE_SETUP_TESTS=1 "
                           "scripts/setup): no window can be opened on a virtual display";

// Waits for $1 (or a minute), then ends the programs started before it.
const juce::String untilDone = "n=0; while [ ! -e \"$1\" ] && [ $n -lt 600 ] && kill -0 $p 2>/dev/null; "
                               "do sleep 0.1; n=$((n+1)); done; ";

TEST (StandaloneWindow, OpensOnAnXDisplayWithoutAnAudioDeviceAndShowsTheEditor)
{
    ORLUNE_SKIP_WITHOUT (standaloneBin);
    if (!programExists ("xvfb-run"))
        GTEST_SKIP() << noXvfb;
    const juce::File app (artefacts::standaloneBin);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    // This machine has no sound card: the app must start all the same.
    const auto w = watchOnDisplay (": >\"$1.started\"; \"$APP\" >\"$2\" 2>&1 & p=$!; " + untilDone +
                                       "kill $p 2>/dev/null; wait; exit 0",
                                   { "APP=" + app.getFullPathName() });
    expectTheEditorShowed (w, "standalone-screen");
}

// A real LV2 host with a GTK window that embeds the plug-in's X11 window.
TEST (Lv2Window, OpensInJalvOnAnXDisplay)
{
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    if (!programExists ("xvfb-run"))
        GTEST_SKIP() << noXvfb;
    for (auto tool : { "jackd", "jack_lsp", "jalv.gtk3" })
        if (!programExists (tool))
            GTEST_SKIP() << tool << " is not installed (packages jackd2 jalv)";

    const juce::String script =
        "exec 9>\"${TMPDIR:-/tmp}/orlune-jack.lock\"; flock -w 300 9; : >\"$1.started\"; "
        "export JACK_DEFAULT_SERVER=orlunewin$$ JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1; "
        "jackd --no-realtime -n \"$JACK_DEFAULT_SERVER\" -d dummy -r 48000 -p 512 >\"$2.jackd\" 2>&1 9>&- & j=$!; "
        "n=0; until jack_lsp >/dev/null 2>&1 || [ $n -ge 300 ]; do sleep 0.1; n=$((n+1)); done; "
        "jalv.gtk3 https://orlune.audio/plugins/fx >\"$2\" 2>&1 </dev/null 9>&- & p=$!; " +
        untilDone + "kill $p 2>/dev/null; sleep 0.5; kill $j 2>/dev/null; wait; exit 0";
    const auto w = watchOnDisplay (script, { juce::String ("LV2_PATH=") + artefacts::lv2Dir });
    expectTheEditorShowed (w, "jalv-screen");
}

} // namespace
