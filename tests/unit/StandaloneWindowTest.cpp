// The Standalone app on a real (virtual) X display: it starts without any
// audio device, opens its window, and the window shows the editor. The
// screen is read from Xvfb's own frame-buffer file, so no screenshot tool is
// needed besides Xvfb itself.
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

TEST (StandaloneWindow, OpensOnAnXDisplayWithoutAnAudioDeviceAndShowsTheEditor)
{
    if (!programExists ("xvfb-run"))
        GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb, installed by "
                        "ORLUNE_SETUP_TESTS=1 scripts/setup): the window cannot be opened on a virtual display";
    const juce::File app (ORLUNE_STANDALONE_BIN);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    const ScratchFolder scratch;
    const auto frames = scratch.folder.getChildFile ("frames");
    const auto home = scratch.folder.getChildFile ("home"); // the app's settings file lands here
    const auto done = scratch.folder.getChildFile ("done");
    const auto log = scratch.folder.getChildFile ("app.log");
    ASSERT_TRUE (frames.createDirectory());
    ASSERT_TRUE (home.createDirectory());

    // The app runs until the test has seen the screen (or a minute has passed),
    // then is ended; xvfb-run then takes its X server down.
    const juce::String script = "\"$0\" >\"$2\" 2>&1 & p=$!; n=0; "
                                "while [ ! -e \"$1\" ] && [ $n -lt 600 ] && kill -0 $p 2>/dev/null; "
                                "do sleep 0.1; n=$((n+1)); done; "
                                "kill $p 2>/dev/null; wait $p; exit 0";
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "xvfb-run", "-a", "-s",
                                                  "-screen 0 1280x1024x24 -fbdir " + frames.getFullPathName(), "sh",
                                                  "-c", script, app.getFullPathName(), done.getFullPathName(),
                                                  log.getFullPathName() }));

    // First the window, then (within a few seconds) the link status line: the
    // window keeps running on the display, its timer ticking.
    std::optional<juce::Image> screen;
    OrangeRun run;
    bool appRunning = false;
    int statusPixels = 0;
    const auto windowDeadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < windowDeadline && child.isRunning())
    {
        juce::Thread::sleep (250);
        screen = readScreenDump (frames.getChildFile ("Xvfb_screen0"));
        if (screen && (run = longestOrangeRun (*screen)).length >= 800)
            break;
    }
    const auto origin = run.start.translated (0, -54);
    const auto statusDeadline = juce::Time::getMillisecondCounter() + 10000;
    while (run.length >= 800 && juce::Time::getMillisecondCounter() < statusDeadline && child.isRunning())
    {
        screen = readScreenDump (frames.getChildFile ("Xvfb_screen0"));
        if (screen && (statusPixels = linkStatusPixels (*screen, origin)) > 20)
            break;
        juce::Thread::sleep (250);
    }
    appRunning = child.isRunning();
    done.create();
    if (!child.waitForProcessToFinish (20000))
        child.kill();
    const auto output = child.readAllProcessOutput() + log.loadFileAsString();

    ASSERT_TRUE (screen.has_value()) << "no frame buffer from Xvfb\n" << output;
    keepSnapshot (*screen, "standalone-screen", 1);
    EXPECT_GE (run.length, 800) << "the header's orange line is not on the screen\n" << output;
    EXPECT_GT (statusPixels, 20) << "the link status line never appeared\n" << output;
    EXPECT_TRUE (appRunning) << "the app ended while its window was being watched\n" << output;

    // Not a blank or single-colour screen: the editor's metal, text and knobs.
    juce::SortedSet<juce::uint32> distinct;
    for (int y = 0; y < screen->getHeight() && distinct.size() < 200; y += 3)
        for (int x = 0; x < screen->getWidth(); x += 3)
            distinct.add (screen->getPixelAt (x, y).getARGB());
    EXPECT_GE (distinct.size(), 200);
}

} // namespace
