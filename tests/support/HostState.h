#pragma once

#include <juce_core/juce_core.h>

namespace orlune::test
{

// Text wrapped the way the framework's copyXmlToBinary wraps a saved state
// (magic number, length, the bytes, a closing zero): what a host hands back,
// whatever bytes the text holds.
inline juce::MemoryBlock hostState (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getSize());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

} // namespace orlune::test
