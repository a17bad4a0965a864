#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour of the window. Other code names colours only through these.
namespace pv::ui::C
{
inline const juce::Colour bg { 0xffe8eaed };
inline const juce::Colour panel { 0xfff9fafb };
inline const juce::Colour panelHi { 0xffe3e6ea };
inline const juce::Colour orange { 0xffff6a13 };
inline const juce::Colour orangeHi { 0xffffa04d };
inline const juce::Colour orangeLo { 0xffa83f08 };
inline const juce::Colour chrome { 0xffbfc5cc };
inline const juce::Colour chromeLo { 0xff575e66 };
inline const juce::Colour text { 0xff1c1e22 };
inline const juce::Colour textDim { 0xff555b63 };
inline const juce::Colour dark { 0xff0c0d0f };
} // namespace pv::ui::C

// Hardware surfaces: the metal body, the panel pockets and a lit keycap.
namespace pv::hw::col
{
inline const juce::Colour body { 0xffd9dcdf };
inline const juce::Colour pocket { 0xffdee1e4 };
inline const juce::Colour orange { 0xffff6a13 };
} // namespace pv::hw::col
