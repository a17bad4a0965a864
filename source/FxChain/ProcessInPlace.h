#pragma once

#include <juce_dsp/juce_dsp.h>

namespace pv
{

// Runs one of the framework's effects on a stereo slice in place; the slice
// never exceeds the block size the effect was prepared with.
template <typename Processor> void processInPlace (Processor& processor, float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    float* channels[] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    processor.process (juce::dsp::ProcessContextReplacing<float> (block));
}

} // namespace pv
