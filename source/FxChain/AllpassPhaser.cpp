#include "FxChain/AllpassPhaser.h"

#include <cmath>

namespace pv
{

AllpassPhaser::AllpassPhaser()
{
    osc.initialise ([] (float x) { return std::sin (x); });
    dryWet.setMixingRule (juce::dsp::DryWetMixingRule::linear);
}

void AllpassPhaser::setRate (float newRateHz)
{
    rate = newRateHz;
    update();
}

void AllpassPhaser::setDepth (float newDepth)
{
    depth = newDepth;
    update();
}

void AllpassPhaser::setCentreFrequency (float newCentreHz)
{
    centreFrequency = newCentreHz;
    normCentreFrequency =
        juce::mapFromLog10 (centreFrequency, 20.0f, static_cast<float> (juce::jmin (20000.0, 0.49 * sampleRate)));
}

void AllpassPhaser::setFeedback (float newFeedback)
{
    feedback = newFeedback;
    update();
}

void AllpassPhaser::setMix (float newMix)
{
    mix = newMix;
    update();
}

void AllpassPhaser::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto channels = (size_t) spec.numChannels;
    stages.assign (channels, {});
    dryWet.prepare (spec);
    feedbackVolume.resize (channels);
    lastOutput.resize (channels);

    auto specDown = spec;
    specDown.sampleRate /= (double) maxUpdateCounter;
    specDown.maximumBlockSize = specDown.maximumBlockSize / (juce::uint32) maxUpdateCounter + 1;
    osc.prepare (specDown);
    bufferFrequency.setSize (1, (int) specDown.maximumBlockSize, false, false, true);
    bufferCoefficient.setSize (1, (int) specDown.maximumBlockSize, false, false, true);

    update();
    reset();
}

void AllpassPhaser::reset()
{
    std::fill (lastOutput.begin(), lastOutput.end(), 0.0f);
    for (auto& s : stages)
        s.fill (0.0f);
    osc.reset();
    dryWet.reset();
    oscVolume.reset (sampleRate / (double) maxUpdateCounter, 0.05);
    for (auto& vol : feedbackVolume)
        vol.reset (sampleRate, 0.05);
    updateCounter = 0;
}

void AllpassPhaser::update()
{
    osc.setFrequency (rate);
    oscVolume.setTargetValue (depth * 0.5f);
    dryWet.setWetMixProportion (mix);
    for (auto& vol : feedbackVolume)
        vol.setTargetValue (feedback);
}

float AllpassPhaser::coefficient (float cutoffHz) const noexcept
{
    // The framework's first-order TPT filter: G = g / (1 + g), g = tan (pi fc / fs).
    const auto g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
    return g / (1 + g);
}

void AllpassPhaser::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& inputBlock = context.getInputBlock();
    auto& outputBlock = context.getOutputBlock();
    const auto numChannels = std::min (outputBlock.getNumChannels(), lastOutput.size());
    const auto numSamples = outputBlock.getNumSamples();

    // The LFO runs at a quarter of the rate: one cut-off per 4 samples, on
    // the samples where the update counter is 0.
    int numSamplesDown = 0;
    for (int i = 0, counter = updateCounter; i < (int) numSamples; ++i)
    {
        if (counter == 0)
            numSamplesDown++;
        if (++counter == maxUpdateCounter)
            counter = 0;
    }

    float* freqSamples = bufferFrequency.getWritePointer (0);
    float* coefficients = bufferCoefficient.getWritePointer (0);
    if (numSamplesDown > 0)
    {
        auto freqBlock = juce::dsp::AudioBlock<float> (bufferFrequency).getSubBlock (0, (size_t) numSamplesDown);
        freqBlock.clear();
        osc.process (juce::dsp::ProcessContextReplacing<float> (freqBlock));
        freqBlock.multiplyBy (oscVolume);
    }
    for (int i = 0; i < numSamplesDown; ++i)
    {
        const auto lfo = juce::jlimit (0.0f, 1.0f, freqSamples[i] + normCentreFrequency);
        freqSamples[i] = juce::mapToLog10 (lfo, 20.0f, static_cast<float> (juce::jmin (20000.0, 0.49 * sampleRate)));
        coefficients[i] = coefficient (freqSamples[i]);
    }

    // Every channel starts from the cut-off the stages had before this call.
    const float startCoefficient = coefficient (cutoff);
    dryWet.pushDrySamples (inputBlock);

    // Both channels in one pass: the six stages are one long chain of
    // dependent operations per channel, and two independent chains side by
    // side run in about the time of one. Each channel's arithmetic is the
    // framework's, in its order.
    for (size_t first = 0; first < numChannels; first += 2)
    {
        const size_t second = std::min (first + 1, numChannels - 1);
        const bool pair = second != first;
        // A channel left without a partner runs beside a scratch copy.
        std::array<float, numStages> scratch {};
        auto& s0 = stages[first];
        auto& s1 = pair ? stages[second] : scratch;
        auto& fb0 = feedbackVolume[first];
        auto& fb1 = feedbackVolume[second];
        float last0 = lastOutput[first], last1 = lastOutput[second];
        const float* in0 = inputBlock.getChannelPointer (first);
        const float* in1 = inputBlock.getChannelPointer (second);
        float* out0 = outputBlock.getChannelPointer (first);
        float* out1 = outputBlock.getChannelPointer (second);

        int counter = updateCounter;
        int k = 0;
        float G = startCoefficient;
        for (size_t i = 0; i < numSamples; ++i)
        {
            if (counter == 0)
                G = coefficients[k++];
            float x0 = in0[i] - last0;
            float x1 = in1[i] - last1;
            for (size_t n = 0; n < (size_t) numStages; ++n)
            {
                const float v0 = G * (x0 - s0[n]);
                const float v1 = G * (x1 - s1[n]);
                const float y0 = v0 + s0[n];
                const float y1 = v1 + s1[n];
                s0[n] = y0 + v0;
                s1[n] = y1 + v1;
                x0 = 2 * y0 - x0;
                x1 = 2 * y1 - x1;
            }
            out0[i] = x0;
            last0 = x0 * fb0.getNextValue();
            if (pair)
            {
                out1[i] = x1;
                last1 = x1 * fb1.getNextValue();
            }
            if (++counter == maxUpdateCounter)
                counter = 0;
        }
        lastOutput[first] = last0;
        if (pair)
            lastOutput[second] = last1;
    }

    if (numSamplesDown > 0)
        cutoff = freqSamples[numSamplesDown - 1];
    dryWet.mixWetSamples (outputBlock);
    updateCounter = (updateCounter + (int) numSamples) % maxUpdateCounter;
}

} // namespace pv
