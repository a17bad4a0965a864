#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PulsanvexFxProcessor;

// The plug-in window (placeholder until the editor lands: a generic editor).
class PulsanvexFxEditor : public juce::AudioProcessorEditor
{
public:
    explicit PulsanvexFxEditor (PulsanvexFxProcessor& p);
    ~PulsanvexFxEditor() override;

    void resized() override;

private:
    juce::GenericAudioProcessorEditor generic;
};
