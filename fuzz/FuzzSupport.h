#pragma once

#include "FxPlugin/PluginProcessor.h"
#include "text/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// libFuzzer's entry point, defined by each target.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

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

// The readers' walk must never count less than the framework's parser
// builds: whatever text the walk lets through must parse into a tree within
// the limits (one level more for elements without children, which the walk
// does not count as a level).
inline void checkLimitsHold (const void* data, size_t size, const pv::TextLimits& limits)
{
    const auto text = pv::acceptOutsideText (data, size, limits);
    if (!text)
        return;
    const auto xml = juce::parseXML (*text);
    if (xml == nullptr)
        return;
    int elements = 0, attributes = 0, deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open { { xml.get(), 1 } };
    while (!open.empty())
    {
        const auto [e, depth] = open.back();
        open.pop_back();
        if (e->isTextElement())
            continue;
        ++elements;
        attributes += e->getNumAttributes();
        deepest = std::max (deepest, depth);
        for (auto* child : e->getChildIterator())
            open.emplace_back (child, depth + 1);
    }
    if (deepest > limits.maxDepth + 1 || elements > limits.maxElements || attributes > limits.maxAttributes)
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
