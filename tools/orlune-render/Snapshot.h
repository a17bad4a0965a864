#pragma once

#include "FxPlugin/PluginProcessor.h"

#include <juce_graphics/juce_graphics.h>

namespace orlune
{

// Reads "WxH" (e.g. 1100x780) within the window's size limits (--size must
// lie within them); throws
// std::runtime_error with a one-line message on anything else.
std::pair<int, int> parseSnapshotSize (const juce::String& text);

// The processor's window at the given size as it looks once open for a
// second (the link status has been read), painted without a display.
juce::Image renderEditor (PulsanvexFxProcessor& proc, int width, int height);

// Writes the window as a PNG through a temporary file, so an existing file is
// only replaced once the whole write succeeded. Throws on failure.
void writeEditorSnapshot (PulsanvexFxProcessor& proc, const juce::File& file, int width, int height);

} // namespace orlune
