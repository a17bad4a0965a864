#include "FxPlugin/PluginEditor.h"

#include "FxPlugin/PluginProcessor.h"

PulsanvexFxEditor::PulsanvexFxEditor (PulsanvexFxProcessor& p) : juce::AudioProcessorEditor (p), generic (p)
{
    addAndMakeVisible (generic);
    setResizable (true, true);
    setResizeLimits (800, 600, 2000, 1500);
    setSize (1100, 780);
}

PulsanvexFxEditor::~PulsanvexFxEditor() = default;

void PulsanvexFxEditor::resized() { generic.setBounds (getLocalBounds()); }
