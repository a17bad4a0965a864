#pragma once

// Offscreen drawing for look tests: render into an image and read it back.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace orlune::test
{

// An opaque white canvas of the given size, drawn on by draw.
inline juce::Image drawOnWhite (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    draw (g);
    return image;
}

// A component and its children, painted as the window would paint them.
inline juce::Image renderOnWhite (juce::Component& c)
{
    return drawOnWhite (c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

// When ORLUNE_SNAPSHOT_DIR is set, images are also written there as PNGs,
// enlarged without smoothing, so a developer can look at what the tests see.
inline void keepSnapshot (const juce::Image& image, const juce::String& name, int zoom = 4)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("ORLUNE_SNAPSHOT_DIR", {});
    if (dir.isEmpty())
        return;
    juce::File file = juce::File (dir).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (
            image.rescaled (image.getWidth() * zoom, image.getHeight() * zoom, juce::Graphics::lowResamplingQuality),
            out);
}

inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts pixels for which pred holds.
inline int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& pred)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += pred (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

} // namespace orlune::test
