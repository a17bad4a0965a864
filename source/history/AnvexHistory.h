#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pv
{

// Undo/redo and A/B slots over the processor's parameters (placeholder until
// the history lands).
class AnvexHistory
{
public:
    explicit AnvexHistory (const juce::Array<juce::AudioProcessorParameter*>& params)
        : parameters (params.begin(), params.end())
    {
    }

    std::vector<juce::AudioProcessorParameter*> parameters;
};

} // namespace pv
