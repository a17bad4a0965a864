#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pv::ui
{

// The one font of the window: the framework's default typeface at a height.
juce::Font font (float height, bool bold);

} // namespace pv::ui
