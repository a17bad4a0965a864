#include "FxChain/AlgorithmicReverb.h"

namespace pv
{

namespace
{
// Room size over the knob's range, per type: Room 0.25-0.60, Plate
// 0.50-0.90, Hall 0.70-0.98, Vast 0.90-0.999 (never a frozen 1.0).
constexpr float roomLo[(int) ReverbType::convolution] = { 0.25f, 0.5f, 0.7f, 0.9f };
constexpr float roomSpan[(int) ReverbType::convolution] = { 0.35f, 0.4f, 0.28f, 0.099f };
} // namespace

void AlgorithmicReverb::prepare (double sampleRate)
{
    reverb.setSampleRate (sampleRate);
    reset();
}

void AlgorithmicReverb::reset()
{
    reverb.reset();
}

void AlgorithmicReverb::process (float* l, float* r, int n, const FxP& p, ReverbType type) noexcept
{
    const int t = type == ReverbType::convolution ? (int) ReverbType::hall : (int) type;
    juce::Reverb::Parameters params;
    params.roomSize = roomLo[t] + roomSpan[t] * p.rev_size;
    params.damping = t == (int) ReverbType::plate ? 0.5f * p.rev_damp : p.rev_damp; // a plate stays bright
    params.wetLevel = 1.0f;
    params.dryLevel = 0.0f;
    params.width = p.rev_width;
    params.freezeMode = 0.0f;
    reverb.setParameters (params);
    reverb.processStereo (l, r, n);
}

} // namespace pv
