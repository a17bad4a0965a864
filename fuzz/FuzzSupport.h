#pragma once

#include "FxPlugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>

namespace orlune::fuzz
{

// One processor for the whole run, prepared like a host does, created on the
// fuzzer's thread, which is also the message thread here.
inline PulsanvexFxProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static PulsanvexFxProcessor* proc = []
    {
        juce::ignoreUnused (juceInit);
        auto* p = new PulsanvexFxProcessor();
        p->prepareToPlay (48000.0, 256);
        return p;
    }();
    return *proc;
}

// Whatever was restored, the next block must come out finite and clamped and
// the state must still save: anything else is a finding.
inline void processAndSave (PulsanvexFxProcessor& p)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 256);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f * (float) (ch + 1)));
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
        {
            const float v = buffer.getSample (ch, i);
            if (!std::isfinite (v) || std::abs (v) > 1.0f)
                __builtin_trap();
        }
    juce::MemoryBlock state;
    p.getStateInformation (state);
    if (state.getSize() <= 8)
        __builtin_trap();
}

// The framework's binary wrapping around raw text, so malformed XML reaches
// the parser instead of stopping at the magic number.
inline juce::MemoryBlock wrapAsHostState (const std::uint8_t* text, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

} // namespace orlune::fuzz
