#include "FxChain/FxChain.h"
#include "Params/Choices.h"

#include <algorithm>

namespace pv
{

void FxChain::processReverb (float* left, float* right, int n, const FxP& p) noexcept
{
    const auto type = clampedChoiceEntry<ReverbType> (p.rev_type);
    // An engine no longer heard goes back to the worker.
    if (!isOn (p.rev_on) || type != ReverbType::convolution)
        convolution.idle();

    if (!isOn (p.rev_on))
        return;

    n = juce::jmin (n, wet.getNumSamples());
    if (n <= 0)
        return;

    float* wetL = wet.getWritePointer (0);
    float* wetR = wet.getWritePointer (1);
    std::copy (left, left + n, wetL);
    std::copy (right, right + n, wetR);

    float g = 1.0f;
    if (type == ReverbType::convolution)
    {
        convolution.process (wetL, wetR, n);
        g = convolutionWetGain;
    }
    else
    {
        // Room size over the knob's range, per type: Room 0.25-0.60, Plate
        // 0.50-0.90, Hall 0.70-0.98, Vast 0.90-0.999 (never a frozen 1.0).
        static constexpr float lo[(int) ReverbType::convolution] = { 0.25f, 0.5f, 0.7f, 0.9f };
        static constexpr float span[(int) ReverbType::convolution] = { 0.35f, 0.4f, 0.28f, 0.099f };

        juce::Reverb::Parameters params;
        params.roomSize = lo[(int) type] + span[(int) type] * p.rev_size;
        params.damping = type == ReverbType::plate ? 0.5f * p.rev_damp : p.rev_damp; // a plate stays bright
        params.wetLevel = 1.0f;
        params.dryLevel = 0.0f;
        params.width = p.rev_width;
        params.freezeMode = 0.0f;
        reverb.setParameters (params);
        reverb.processStereo (wetL, wetR, n);
        // The framework's wet output runs well above the dry level (its wet
        // scale is 3); 0.6 takes it back a little.
        g = 0.6f;
    }

    // The dry signal only drops to half at full mix, so the source stays in front.
    const float dry = 1.0f - 0.5f * p.rev_mix;
    const float wetGain = g * p.rev_mix;
    for (int i = 0; i < n; ++i)
    {
        left[i] = left[i] * dry + wetL[i] * wetGain;
        right[i] = right[i] * dry + wetR[i] * wetGain;
    }
}

std::uint64_t FxChain::loadImpulseResponse (const juce::File& file)
{
    // Read by the convolution's worker rather than the framework's loader: its
    // loader believes a header's length (allocating gigabytes for a small
    // file), takes any file it cannot decode for an empty response (the reverb
    // turns into a dry copy), and its thread ends for good when an allocation
    // fails, so no later response would ever arrive.
    return convolution.loadFile (file);
}

std::uint64_t FxChain::loadBuiltInHall()
{
    return convolution.loadBuiltInHall (sampleRate);
}

void FxChain::waitForImpulseResponse()
{
    convolution.waitUntilCurrent();
}

} // namespace pv
