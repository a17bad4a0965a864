#pragma once

#include "FxChain/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace pv
{

// Zero-latency stereo convolution with a fixed impulse response, at a cost
// that is the same in every block whatever the call length.
//
// The response is cut into a direct head of `tick` taps, convolved sample by
// sample, then partitions that grow level by level (uniform within a level,
// convolved by overlap-save FFTs). Every `tick` samples the first level runs
// at once (its partitions start one tick late, so the input it needs is
// complete). A larger level of partition size M starts 2M into the response:
// its input block is complete M samples before its output is due, so its
// forward FFTs, its spectral products and its inverse FFTs are spread over the
// M / tick ticks in between, a little in every tick: each channel's FFTs a
// quarter period apart, the levels' FFTs on different ticks. The result is the plain convolution of the input with the
// whole response (up to float rounding), with no added latency.
//
// Constructed off the audio thread; process and reset allocate nothing.
class PartitionedConvolution
{
public:
    static constexpr int tick = 32;

    // Partition sizes, one per level, smallest first: the first is `tick`,
    // each divides the next. Levels up to 2048 keep every 512-sample call's
    // work the same; a level of 8192 would be cheaper on average but its FFTs
    // make four calls in sixteen about 1.4 times as slow (bench/ConvolutionBench.cpp).
    static std::vector<int> defaultSizes() { return { 32, 256, 2048 }; }

    // response: one or two channels (a single one serves both sides).
    explicit PartitionedConvolution (const juce::AudioBuffer<float>& response,
                                     const std::vector<int>& sizes = defaultSizes());

    // Convolves n samples of both channels in place.
    void process (float* left, float* right, int n) noexcept;
    void reset() noexcept;

    int responseLength() const noexcept { return length; }

private:
    struct Level
    {
        int size = 0;       // partition size M; FFTs of 2M points
        int partitions = 0; // P
        int stride = 0;     // floats per spectrum (M + 1, rounded up for alignment)
        int ticks = 0;      // M / tick: ticks per period
        int stagger = 0;    // first tick of the period with an FFT; spread levels only
        bool spread = false;
        const RealFft* fft = nullptr;

        // Per response channel: P spectra of the partitions, scaled by 1 / 2M.
        AlignedFloats responseRe[2], responseIm[2];
        // Per processed channel: the last P input spectra (a ring, newest at
        // `newest`), the accumulated product, and time-domain scratch.
        AlignedFloats inputRe[2], inputIm[2], sumRe[2], sumIm[2], time[2], scratch[2];
        int newest = 0;
    };

    void runTick() noexcept;
    void runLevel (Level& level) noexcept;
    void forwardStep (Level& level, int64_t blockEnd, int channel) noexcept;
    void multiplyStep (Level& level, int channel, int64_t first, int64_t last) noexcept;
    void inverseStep (Level& level, int64_t outputStart, int channel) noexcept;
    void processChannel (int channel, float* samples, int n) noexcept;

    int length = 0;
    int responseChannels = 1;
    float head[2][tick] {};
    std::vector<Level> levels;

    // Per processed channel: the input history (a ring), the levels' summed
    // output waiting to be played (a ring) and the last two ticks of input in
    // order, for the direct head.
    AlignedFloats inputRing[2], outputRing[2];
    float recent[2][2 * tick] {};
    int inputMask = 0, outputMask = 0;
    int64_t position = 0; // samples processed since the last reset
};

} // namespace pv
