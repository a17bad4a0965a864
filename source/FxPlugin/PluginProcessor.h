#pragma once

#include "FxChain/FxChain.h"
#include "FxPlugin/ParamRecord.h"
#include "Params/ParamDef.h"
#include "history/AnvexHistory.h"
#include "link/AnvexLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The object the host drives: parameters, chain, history and link, and the
// block processing around the nine modules.
class PulsanvexFxProcessor : public juce::AudioProcessor
{
public:
    PulsanvexFxProcessor();
    ~PulsanvexFxProcessor() override;

    const juce::String getName() const override { return "Orlune FX"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 10.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The whole setting as one element: parameters, "ir" and "order".
    std::unique_ptr<juce::XmlElement> stateXml();
    void applyState (const juce::ValueTree& tree);
    static juce::File chainFolder();

    juce::AudioProcessorValueTreeState apvts;
    pv::AnvexHistory history;
    pv::AnvexLink link;
    pv::FxChain chain;
    juce::String irPath;

    const pv::Registry* registry = nullptr;
    std::vector<std::atomic<float>*> rawValues;

    // Audio-thread state; public so tests can observe the spine directly.
    pv::ParamRecord params {};
    int maxSlice = 512;
    double beatClock = 0.0;
    float motionEnv = 0.0f;
    float duckEnv = 0.0f;

    // Slices processed by the last block, for tests of the slicing rule.
    int lastSliceCount = 0;
    int lastSliceLength = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulsanvexFxProcessor)
};
