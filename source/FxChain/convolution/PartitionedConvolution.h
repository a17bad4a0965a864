#pragma once

#include "FxChain/convolution/RealFft.h"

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
// quarter period apart, the levels' FFTs on different ticks. Levels above
// 2048 would make a call that holds one of their FFTs much slower than the
// others, so their FFTs are taken apart (into transforms of 2048 points and
// the radix-2 passes that join them) and every piece of the work, those and
// the products alike, gets its tick in proportion to what it costs. The
// result is the plain convolution of the input with the whole response (up
// to float rounding), with no added latency.
//
// Constructed off the audio thread; process and reset allocate nothing.
class PartitionedConvolution
{
public:
    static constexpr int tick = 32;

    // Partition sizes, one per level, smallest first: the first is `tick`,
    // each divides the next. Levels up to 2048 keep every 512-sample call's
    // work the same; the larger ones, their FFTs taken apart, keep it within
    // a few tenths (bench/ConvolutionBench.cpp, atEveryRate).
    static std::vector<int> defaultSizes() { return { 32, 256, 2048 }; }

    // The levels for a response of `length` taps. The cost per sample of a
    // level grows with its number of partitions, so with a largest level of
    // 2048 it grows with the length: past 2^18 taps (5.5 s at 48 kHz) a level
    // of 16384 takes over from 32768 taps on, past 2^21 one of 131072 from
    // 262144 on, so no level holds more than about 128 partitions for any
    // response up to 2^24 taps and the cost per sample grows with the
    // logarithm of the length. Shorter responses keep the three levels.
    static std::vector<int> sizesFor (int length);

    // response: one or two channels (a single one serves both sides).
    // Empty sizes: those of sizesFor the response's length.
    explicit PartitionedConvolution (const juce::AudioBuffer<float>& response, const std::vector<int>& sizes = {});

    // Convolves n samples of both channels in place.
    void process (float* left, float* right, int n) noexcept;
    void reset() noexcept;

    int responseLength() const noexcept { return length; }
    // The bytes the engine holds (response and input spectra, rings, scratch).
    size_t footprint() const noexcept;

private:
    // One piece of a taken-apart level's work for one channel: a 2048-point
    // forward transform of every (R)th input sample, a range of the forward
    // passes' butterflies, a range of the products, a range of the inverse
    // passes' butterflies, or one 2048-point inverse transform.
    struct Piece
    {
        enum Kind : std::uint8_t
        {
            forward,
            join,
            multiply,
            part,
            inverse
        } kind;
        int pass;           // join and part: 1 (the first join) to the number of passes
        int64_t begin, end; // forward and inverse: the transform; others: a range
    };

    struct Level
    {
        int size = 0;       // partition size M; FFTs of 2M points
        int partitions = 0; // P
        int stride = 0;     // floats per spectrum (M + 1, rounded up for alignment)
        int ticks = 0;      // M / tick: ticks per period
        int stagger = 0;    // first tick of the period with an FFT; spread levels only
        bool spread = false;
        const RealFft* fft = nullptr; // of 2M points, or of `piece` points when taken apart

        // Taken apart (M above 2048): the 2M points as R = 2M / piece
        // interleaved transforms joined by log2 R radix-2 passes; per channel
        // two work areas of the passes' spectra, and the pieces of one
        // channel's half period with the first piece of every tick.
        int passes = 0;
        // Each pass's own exp (-2 pi i k / L), L its joined length, k up to L / 4,
        // one table after the other (read in order, not strided).
        AlignedFloats twiddleRe, twiddleIm;
        std::vector<int> twiddleAt; // each pass's first entry; pass 1 first
        AlignedFloats workRe[2][2], workIm[2][2];
        std::vector<Piece> pieces;
        std::vector<int> firstPieceOfTick; // ticks / 2 + 1 entries

        // Per response channel: P spectra of the partitions, scaled by 1 / 2M.
        AlignedFloats responseRe[2], responseIm[2];
        // Per processed channel: the last P input spectra (a ring, newest at
        // `newest`), the accumulated product, and time-domain scratch.
        AlignedFloats inputRe[2], inputIm[2], sumRe[2], sumIm[2], time[2], scratch[2];
        int newest = 0;
    };

    static constexpr int piece = 2048;

    void prepareTakenApart (Level& level);
    void runPieces (Level& level, int64_t periodStart, int channel, int local) noexcept;
    static void forwardPiece (Level& level, const float* ring, int mask, int64_t start, int sequence, float* time,
                              float* scratch, float* re, float* im) noexcept;
    static void joinPass (const Level& level, int pass, int64_t first, int64_t last, const float* inRe,
                          const float* inIm, float* outRe, float* outIm) noexcept;
    static void partPass (const Level& level, int pass, int64_t first, int64_t last, const float* inRe,
                          const float* inIm, float* outRe, float* outIm) noexcept;
    // The 2M-point forward transform at once, off the audio thread.
    void forwardWhole (Level& level, const float* time, float* re, float* im);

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
