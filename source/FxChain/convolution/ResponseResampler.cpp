#include "FxChain/convolution/ResponseResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pv
{

// libsoxr rather than libsamplerate: a response is resampled once, offline,
// so the quality of the filter is all that counts, and soxr's very high
// quality recipe is a linear-phase filter with a stated passband edge and
// stopband rejection (libsamplerate's best sinc stops at about 97 dB and
// leaves its passband to its fixed design); soxr's one-shot call also takes
// the filter's delay out and flushes its tail, which a whole response needs.
juce::AudioBuffer<float> resampleResponse (const juce::AudioBuffer<float>& response, double from, double to)
{
    if (juce::approximatelyEqual (from, to))
        return response;

    const int channels = response.getNumChannels();
    const int inLength = response.getNumSamples();
    const int outLength = std::max (1, (int) std::lround ((double) inLength * to / from));
    juce::AudioBuffer<float> result (channels, outLength);
    result.clear();

    auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.passband_end = 0.95;
    quality.stopband_begin = 1.0;
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto runtime = soxr_runtime_spec (1);
    for (int ch = 0; ch < channels; ++ch)
    {
        size_t done = 0;
        const soxr_error_t error =
            soxr_oneshot (from, to, 1, response.getReadPointer (ch), (size_t) inLength, nullptr,
                          result.getWritePointer (ch), (size_t) outLength, &done, &io, &quality, &runtime);
        if (error != nullptr)
            throw std::runtime_error (error);
    }
    return result;
}

} // namespace pv
