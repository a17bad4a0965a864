#pragma once

#include "FxPlugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace orlune::test
{

// A transport the test steers directly: tempo and position may each be
// missing, as some hosts leave them out.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        info.setIsPlaying (playing);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm = 120.0;
    std::optional<double> ppq = 0.0;
    bool playing = false;
};

// Drives one processor the way a host does: sets the rate, prepares, hands in
// buffers laid out as main input (2 channels) followed by the sidechain.
class TestHost
{
public:
    explicit TestHost (int sidechainChannels = 0, double sampleRate = 48000.0, int blockSize = 512)
        : sideChannels (sidechainChannels)
    {
        if (sideChannels > 0)
        {
            auto layout = proc.getBusesLayout();
            layout.inputBuses.getReference (1) =
                sideChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            proc.setBusesLayout (layout);
        }
        proc.setPlayHead (&head);
        prepare (sampleRate, blockSize);
    }

    ~TestHost() { proc.setPlayHead (nullptr); }

    void prepare (double sampleRate, int blockSize)
    {
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);
    }

    // Sets a parameter in its own units, as the editor or host automation would.
    void set (const juce::String& id, float plainValue)
    {
        auto* p = proc.apvts.getParameter (id);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // The plain value the processor will read for a parameter.
    float raw (const juce::String& id) { return proc.apvts.getRawParameterValue (id)->load(); }

    // Switches every module off, so the output shows only the processor's own gains.
    void bareRack()
    {
        for (const auto& d : proc.registry->defs)
            if (d.type == pv::ParamDef::toggle && d.id.startsWith ("fxM_"))
                set (d.id, 0.0f);
    }

    // A buffer with the main pair filled with constants and the sidechain too.
    juce::AudioBuffer<float> buffer (int n, float left, float right, float side = 0.0f) const
    {
        juce::AudioBuffer<float> b (2 + sideChannels, n);
        for (int i = 0; i < n; ++i)
        {
            b.setSample (0, i, left);
            b.setSample (1, i, right);
            for (int ch = 0; ch < sideChannels; ++ch)
                b.setSample (2 + ch, i, side);
        }
        return b;
    }

    void process (juce::AudioBuffer<float>& b) { proc.processBlock (b, midi); }

    PulsanvexFxProcessor proc;
    TestPlayHead head;
    juce::MidiBuffer midi;
    int sideChannels = 0;
};

} // namespace orlune::test
