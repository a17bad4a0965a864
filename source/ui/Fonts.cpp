/*
 * Builds the font from a height and a bold flag.
 */
#include "ui/Fonts.h"

namespace pv::ui
{

juce::Font font (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

} // namespace pv::ui
