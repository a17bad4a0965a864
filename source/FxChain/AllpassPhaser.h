#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace pv
{

// The framework's six-stage phaser (juce::dsp::Phaser) with the same LFO,
// smoothing, coefficient updates every 4 samples and dry/wet mixer, and the
// same output, computed faster: the six all-pass stages share one cut-off,
// so their coefficient is computed once per update instead of once per stage
// and channel, and the stages run inline. Same interface as the framework's;
// prepare and reset off the audio thread, process allocates nothing.
class AllpassPhaser
{
public:
    AllpassPhaser();

    void setRate (float newRateHz);
    void setDepth (float newDepth);
    void setCentreFrequency (float newCentreHz);
    void setFeedback (float newFeedback);
    void setMix (float newMix);

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

private:
    static constexpr int numStages = 6;
    static constexpr int maxUpdateCounter = 4;

    void update();
    float coefficient (float cutoff) const noexcept;

    juce::dsp::Oscillator<float> osc;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> oscVolume;
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> feedbackVolume { 2 };
    juce::dsp::DryWetMixer<float> dryWet;
    std::vector<float> lastOutput { 2 };
    juce::AudioBuffer<float> bufferFrequency, bufferCoefficient;
    // Per channel, the six stages' states.
    std::vector<std::array<float, numStages>> stages { 2 };
    float cutoff = 1000.0f; // the stages' current cut-off
    float normCentreFrequency = 0.5f;
    double sampleRate = 44100.0;
    int updateCounter = 0;

    float rate = 1.0f, depth = 0.5f, feedback = 0.0f, mix = 0.5f;
    float centreFrequency = 1300.0f;
};

} // namespace pv
