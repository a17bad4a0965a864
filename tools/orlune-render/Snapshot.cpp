/*
 * Draws the plug-in window into an image without putting it on a desktop and stores it as a PNG.
 * writeEditorSnapshot checks the target, calls renderEditor and commits the encoded image.
 * renderEditor prepares the processor anew and runs audio through it, so the processor afterwards
 * carries the 48 kHz, 512-sample setup and whatever that audio left in its state.
 */
#include "orlune-render/Snapshot.h"

#include "FxPlugin/PluginEditor.h"
#include "FxPlugin/PluginProcessor.h"
#include "files/WholeFile.h"
#include "orlune-render/DemoLoop.h"
#include "orlune-render/FileChecks.h"

#include <stdexcept>

namespace orlune
{

std::pair<int, int> parseSnapshotSize (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    // Without an x the index is -1, which the check below refuses; a second x ends up in the
    // height part and fails the digits test.
    const int x = t.indexOfChar ('x');
    const auto w = t.substring (0, x), h = t.substring (x + 1);
    const auto whole = [] (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789"); };
    if (x <= 0 || !whole (w) || !whole (h))
        throw std::runtime_error (("--size expects WIDTHxHEIGHT, e.g. 1100x780, got '" + text + "'").toStdString());
    const int width = w.getIntValue(), height = h.getIntValue();
    using Editor = PulsanvexFxEditor;
    // The length limit comes first because a long run of digits could overflow the int conversion
    // and wrap into the permitted range.
    if (w.length() > 5 || h.length() > 5 || width < Editor::minWidth || width > Editor::maxWidth ||
        height < Editor::minHeight || height > Editor::maxHeight)
        throw std::runtime_error (("--size must lie between " + juce::String (Editor::minWidth) + "x" +
                                   juce::String (Editor::minHeight) + " and " + juce::String (Editor::maxWidth) + "x" +
                                   juce::String (Editor::maxHeight) + ", the window's limits")
                                      .toStdString());
    return { width, height };
}

juce::Image renderEditor (PulsanvexFxProcessor& proc, int width, int height)
{
    // The status line is read from the link file on the window's first tick;
    // read it once here so the picture shows it.
    proc.link.update (false);
    PulsanvexFxEditor editor (proc);
    editor.setSize (width, height);
    // Called by hand, in place of a tick delivered by a running message loop.
    editor.timerCallback();

    // The meters and Motion's marker show the rack playing the first bar of
    // the demo loop, as the window would a moment into playback.
    constexpr double rate = 48000.0;
    // At 48 kHz three blocks last 32 ms, which gives the loop below about 31 looks a second.
    constexpr int block = 512;
    const auto loop = makeDemoLoop (rate);
    proc.setPlayConfigDetails (2, 2, rate, block);
    proc.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Four beats in samples: at 120 beats a minute this would be 96000, of which the loop plays
    // the 187 whole blocks and drops the remainder.
    const int bar = (int) (4.0 * 60.0 / demoTempo * rate);
    for (int start = 0; start + block <= juce::jmin (bar, loop.getNumSamples()); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, loop, juce::jmin (ch, loop.getNumChannels() - 1), start, block);
        proc.processBlock (buffer, midi);
        // The meters fall between looks, as they do at 30 looks a second.
        if ((start / block) % 3 == 0)
            editor.followProcessor();
    }
    // Takes in the blocks played since the last look inside the loop before the picture is
    // painted.
    editor.followProcessor();

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    return image;
}

void writeEditorSnapshot (PulsanvexFxProcessor& proc, const juce::File& file, int width, int height)
{
    // Done before the window is built, so an unusable path is reported without the cost of
    // drawing.
    checkWritableTarget (file, "snapshot file");

    const auto image = renderEditor (proc, width, height);
    pv::WholeFile out (file);
    if (!out.openedOk())
        throw std::runtime_error (("cannot write " + file.getFullPathName() + ": " + out.whyNot()).toStdString());
    // Encodes into the pending file; throwing here skips the commit, so an existing picture stays.
    if (!juce::PNGImageFormat().writeImageToStream (image, out))
        throw std::runtime_error (("cannot encode the snapshot for " + file.getFullPathName()).toStdString());
    if (!out.commit())
        throw std::runtime_error (
            ("cannot write " + file.getFullPathName() + ": " + out.whyNot() + "; nothing was replaced").toStdString());
}

} // namespace orlune
