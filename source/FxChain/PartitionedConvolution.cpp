/*
 * Turns a response into head taps and partition spectra once, then streams audio through them.
 * process cuts each call at tick boundaries and, before taking in a tick's first sample, has
 * runTick work on the input already stored. Each level reads blocks from the input ring,
 * accumulates products and adds its result to the output ring at positions not yet played;
 * processChannel later collects and clears those and adds the direct head. Both rings and the
 * levels' periods follow one sample counter, position, which therefore moves only after both
 * channels are served.
 */
#include "FxChain/PartitionedConvolution.h"

#include <algorithm>
#include <cstring>

namespace pv
{

namespace
{
int roundUpTo8 (int n)
{
    // Rounds up to a multiple of 8: a level of size 32 has 33 bins and gets a stride of 40.
    return (n + 7) & ~7;
}

int powerOfTwoAtLeast (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The engine's inner loops, compiled once for the baseline instruction set
// and once more for AVX2 on x86-64; the faster one is chosen when the program
// loads (an explicit choice rather than an ifunc, whose resolver would run
// before a sanitizer's runtime is up).
#if defined(__GNUC__) || defined(__clang__)
#define PV_INLINE inline __attribute__ ((always_inline))
#else
#define PV_INLINE inline
#endif

// Must be inlined into its wrappers: only then is the body compiled with the wrapper's instruction
// set. The sums must not overlap the spectra, as __restrict promises.
PV_INLINE void multiplyAddLoop (const float* __restrict hRe, const float* __restrict hIm, const float* __restrict xRe,
                                const float* __restrict xIm, float* __restrict sumRe, float* __restrict sumIm,
                                int begin, int end) noexcept
{
    for (int b = begin; b < end; ++b)
    {
        sumRe[b] += hRe[b] * xRe[b] - hIm[b] * xIm[b];
        sumIm[b] += hRe[b] * xIm[b] + hIm[b] * xRe[b];
    }
}

// y[i] += sum over j of taps[j] * x[i - j]: tap by tap, so the inner loop runs
// over the samples and vectorises.
PV_INLINE void directHeadLoop (const float* __restrict taps, int tapCount, const float* x, float* __restrict y,
                               int n) noexcept
{
    for (int j = 0; j < tapCount; ++j)
    {
        const float h = taps[j];
        // Reads up to tapCount - 1 samples before x, so the caller must keep that much history in
        // front of it.
        const float* from = x - j;
        for (int i = 0; i < n; ++i)
            y[i] += h * from[i];
    }
}

using MultiplyAdd = void (*) (const float*, const float*, const float*, const float*, float*, float*, int, int);
using DirectHead = void (*) (const float*, int, const float*, float*, int);

void multiplyAddPlain (const float* hRe, const float* hIm, const float* xRe, const float* xIm, float* sumRe,
                       float* sumIm, int begin, int end) noexcept
{
    multiplyAddLoop (hRe, hIm, xRe, xIm, sumRe, sumIm, begin, end);
}

void directHeadPlain (const float* taps, int tapCount, const float* x, float* y, int n) noexcept
{
    directHeadLoop (taps, tapCount, x, y, n);
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
__attribute__ ((target ("avx2"))) void multiplyAddAvx2 (const float* hRe, const float* hIm, const float* xRe,
                                                        const float* xIm, float* sumRe, float* sumIm, int begin,
                                                        int end) noexcept
{
    multiplyAddLoop (hRe, hIm, xRe, xIm, sumRe, sumIm, begin, end);
}

__attribute__ ((target ("avx2"))) void directHeadAvx2 (const float* taps, int tapCount, const float* x, float* y,
                                                       int n) noexcept
{
    directHeadLoop (taps, tapCount, x, y, n);
}

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

// Constants in one file are initialised from top to bottom, so this one has to stand before the
// two pointers that depend on it.
const bool useAvx2 = hasAvx2();
const MultiplyAdd multiplyAdd = useAvx2 ? multiplyAddAvx2 : multiplyAddPlain;
const DirectHead directHead = useAvx2 ? directHeadAvx2 : directHeadPlain;
#else
const MultiplyAdd multiplyAdd = multiplyAddPlain;
const DirectHead directHead = directHeadPlain;
#endif
} // namespace

PartitionedConvolution::PartitionedConvolution (const juce::AudioBuffer<float>& response, const std::vector<int>& sizes)
    : length (response.getNumSamples()), responseChannels (juce::jlimit (1, 2, response.getNumChannels()))
{
    // The head covers exactly one tick and the first level starts right behind it, so only a first
    // partition size of one tick fits without a gap.
    jassert (!sizes.empty() && sizes.front() == tick);

    for (int ch = 0; ch < responseChannels; ++ch)
        for (int k = 0; k < std::min (tick, length); ++k)
            head[ch][k] = response.getSample (ch, k);

    int largest = tick;
    int start = tick;
    // A response no longer than one tick gets no level at all; the direct head then does
    // everything.
    for (size_t i = 0; i < sizes.size() && start < length; ++i)
    {
        const int m = sizes[i];
        // Each level ends where the next may begin, at twice the next partition size. With the
        // default sizes and a long response, level 0 covers taps 32 to 511 in 15 partitions, level
        // 1 512 to 4095 in 14, and level 2 the rest.
        const int end = i + 1 < sizes.size() ? std::min (length, 2 * sizes[i + 1]) : length;
        // Eight ticks per period leave four for each channel: one forward FFT, two slices of
        // products, one inverse FFT.
        jassert (m % tick == 0 && (i == 0 || m >= 8 * tick));

        Level level;
        level.size = m;
        level.partitions = (end - start + m - 1) / m;
        level.stride = roundUpTo8 (m + 1);
        level.ticks = m / tick;
        level.spread = i > 0;
        if (level.spread)
        {
            // Stagger the levels so that no two large FFTs share a tick.
            level.stagger = 2 * ((int) i - 1);
            // Each half period needs at least one tick between its two FFTs for the products; if
            // the stagger would use it up, it is dropped.
            if (level.ticks / 2 - 3 - 2 * level.stagger < 0)
                level.stagger = 0;
        }
        level.fft = &RealFft::forSize (2 * m);

        const size_t spectra = (size_t) level.partitions * (size_t) level.stride;
        AlignedFloats time ((size_t) (2 * m)), scratch ((size_t) level.fft->scratchSize());
        // Scaling the response here, once, spares the audio thread a scaling pass after each
        // inverse FFT.
        const float scale = 1.0f / (float) (2 * m);
        for (int ch = 0; ch < responseChannels; ++ch)
        {
            level.responseRe[ch] = AlignedFloats (spectra);
            level.responseIm[ch] = AlignedFloats (spectra);
            for (int p = 0; p < level.partitions; ++p)
            {
                // time is reused, so it is cleared first: the response fills at most the first M
                // samples, and the zeros behind it keep the last M outputs of the 2M-point product
                // free of wrap-around.
                time.clear();
                const int from = start + p * m;
                const int count = std::min (m, length - from);
                std::memcpy (time.data(), response.getReadPointer (ch, from), sizeof (float) * (size_t) count);
                float* re = level.responseRe[ch].data() + (size_t) p * (size_t) level.stride;
                float* im = level.responseIm[ch].data() + (size_t) p * (size_t) level.stride;
                level.fft->forward (time.data(), re, im, scratch.data());
                for (int b = 0; b <= m; ++b)
                {
                    re[b] *= scale;
                    im[b] *= scale;
                }
            }
        }
        // Both sides get their own input state even if the response has a single channel.
        for (int ch = 0; ch < 2; ++ch)
        {
            level.inputRe[ch] = AlignedFloats (spectra);
            level.inputIm[ch] = AlignedFloats (spectra);
            level.sumRe[ch] = AlignedFloats ((size_t) level.stride);
            level.sumIm[ch] = AlignedFloats ((size_t) level.stride);
            level.time[ch] = AlignedFloats ((size_t) (2 * m));
            level.scratch[ch] = AlignedFloats ((size_t) level.fft->scratchSize());
        }

        largest = m;
        levels.push_back (std::move (level));
        start = end;
    }

    // The input must reach 2M back (plus the stagger) for the largest level;
    // its output lands up to 2M ahead.
    const int ring = powerOfTwoAtLeast (4 * largest);
    // The power-of-two size lets a mask wrap the indices, negative ones included.
    inputMask = ring - 1;
    outputMask = ring - 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        inputRing[ch] = AlignedFloats ((size_t) ring);
        outputRing[ch] = AlignedFloats ((size_t) ring);
    }
}

void PartitionedConvolution::reset() noexcept
{
    for (auto& level : levels)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            level.inputRe[ch].clear();
            level.inputIm[ch].clear();
            level.sumRe[ch].clear();
            level.sumIm[ch].clear();
        }
        // Safe to restart at any slot because all input spectra are now zero; with position back
        // at 0, each spread level also begins a new period.
        level.newest = 0;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        inputRing[ch].clear();
        outputRing[ch].clear();
        std::fill (std::begin (recent[ch]), std::end (recent[ch]), 0.0f);
    }
    position = 0;
}

void PartitionedConvolution::process (float* left, float* right, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        const int phase = (int) (position & (tick - 1));
        if (phase == 0)
            runTick();
        // Stops at the tick's end. A call of 100 samples at position 20 is split into 12, 32, 32
        // and 24.
        const int count = std::min (n - done, tick - phase);
        processChannel (0, left + done, count);
        processChannel (1, right + done, count);
        position += count;
        done += count;
    }
}

void PartitionedConvolution::processChannel (int channel, float* samples, int n) noexcept
{
    const int phase = (int) (position & (tick - 1));
    float* line = recent[channel];
    float* in = inputRing[channel].data();
    float* out = outputRing[channel].data();
    for (int i = 0; i < n; ++i)
    {
        // The input is stored before the output overwrites samples, which is the same buffer.
        line[tick + phase + i] = samples[i];
        in[(position + i) & inputMask] = samples[i];
    }

    float y[tick];
    for (int i = 0; i < n; ++i)
    {
        const auto index = (size_t) ((position + i) & outputMask);
        y[i] = out[index];
        // Cleared once read, because the levels add into this ring and the slot comes round again.
        out[index] = 0.0f;
    }

    directHead (head[std::min (channel, responseChannels - 1)], std::min (tick, length), line + tick + phase, y, n);
    std::copy (y, y + n, samples);
}

void PartitionedConvolution::runTick() noexcept
{
    // Moves the tick just finished into the first half, so the head finds up to 31 earlier samples
    // in front of the new tick.
    for (auto& line : recent)
        std::copy (line + tick, line + 2 * tick, line);
    for (auto& level : levels)
        runLevel (level);
}

void PartitionedConvolution::runLevel (Level& level) noexcept
{
    const int64_t work = (int64_t) level.partitions * (level.size + 1);
    if (!level.spread)
    {
        // Its partitions start one partition in: the block that just ended
        // reaches the output from now on.
        for (int ch = 0; ch < 2; ++ch)
        {
            forwardStep (level, position, ch);
            multiplyStep (level, ch, 0, work);
        }
        for (int ch = 0; ch < 2; ++ch)
            inverseStep (level, position, ch);
        return;
    }

    // The left channel in the first half of the period, the right one in the
    // second: its forward FFT, its products spread evenly over the ticks that
    // follow, its inverse FFT. So every tick carries the same share of
    // products, and with 512-sample calls each FFT of a 2048-sample level
    // falls into a call of its own.
    const int step = (int) ((position / tick) % level.ticks);
    // For M = 256, position 1376 is tick 43, so step is 3 and the period began at 1280. That is
    // the left channel's inverse tick, and its output goes to 1536 onwards, 160 samples ahead.
    const int64_t periodStart = position - (int64_t) step * tick;
    const int half = level.ticks / 2;
    const int ch = step < half ? 0 : 1;
    const int local = step - ch * half;
    const int forwardTick = level.stagger;
    const int inverseTick = half - 1 - level.stagger;
    if (local == forwardTick)
    {
        forwardStep (level, periodStart, ch);
    }
    else if (local == inverseTick)
    {
        // The partitions start 2M in: the block that ended at periodStart is
        // heard from periodStart + M on.
        inverseStep (level, periodStart + level.size, ch);
    }
    else if (local > forwardTick && local < inverseTick)
    {
        // The integer bounds meet exactly, so each bin is multiplied once. With 14 partitions of
        // 257 bins, the 3598 bins split into 0 to 1798 and 1799 to 3597.
        const int64_t slices = inverseTick - forwardTick - 1;
        const int64_t slice = local - forwardTick - 1;
        multiplyStep (level, ch, work * slice / slices, work * (slice + 1) / slices);
    }
}

void PartitionedConvolution::forwardStep (Level& level, int64_t blockEnd, int ch) noexcept
{
    const int m = level.size;
    // Only the left channel advances the shared slot, so it must run first. The right channel then
    // writes to the same slot, and newest stays put until both have finished their products.
    if (ch == 0)
        level.newest = (level.newest + 1) % level.partitions;
    const size_t slot = (size_t) level.newest * (size_t) level.stride;

    // The 2M samples before blockEnd, in at most two pieces of the ring.
    const float* in = inputRing[ch].data();
    float* time = level.time[ch].data();
    // Before 2M samples have passed this start is negative; the mask maps it to the ring's end,
    // which still holds the zeros from construction or reset.
    const int from = (int) ((blockEnd - 2 * m) & inputMask);
    const int first = std::min (2 * m, inputMask + 1 - from);
    std::memcpy (time, in + from, sizeof (float) * (size_t) first);
    std::memcpy (time + first, in, sizeof (float) * (size_t) (2 * m - first));

    level.fft->forward (time, level.inputRe[ch].data() + slot, level.inputIm[ch].data() + slot,
                        level.scratch[ch].data());
    // Starts this block's sum from zero; the multiply steps up to the inverse FFT add to it.
    level.sumRe[ch].clear();
    level.sumIm[ch].clear();
}

void PartitionedConvolution::multiplyStep (Level& level, int ch, int64_t first, int64_t last) noexcept
{
    // first and last count bins over all partitions, partition by partition.
    const int bins = level.size + 1;
    // A single response channel serves both sides.
    const int responseChannel = std::min (ch, responseChannels - 1);
    for (int64_t at = first; at < last;)
    {
        const int p = (int) (at / bins);
        const int64_t partitionEnd = std::min (last, (int64_t) (p + 1) * bins);
        // A slice can begin or end inside a partition, so the range is cut at partition borders
        // and turned back into bins of that partition.
        const int begin = (int) (at - (int64_t) p * bins);
        const int end = (int) (partitionEnd - (int64_t) p * bins);
        const size_t h = (size_t) p * (size_t) level.stride;
        // Partition p meets the input block from p periods ago. With 14 partitions and newest at
        // 2, partition 5 reads slot 11.
        const size_t x = (size_t) ((level.newest - p + level.partitions) % level.partitions) * (size_t) level.stride;
        multiplyAdd (level.responseRe[responseChannel].data() + h, level.responseIm[responseChannel].data() + h,
                     level.inputRe[ch].data() + x, level.inputIm[ch].data() + x, level.sumRe[ch].data(),
                     level.sumIm[ch].data(), begin, end);
        at = partitionEnd;
    }
}

void PartitionedConvolution::inverseStep (Level& level, int64_t outputStart, int ch) noexcept
{
    const int m = level.size;
    float* time = level.time[ch].data();
    level.fft->inverse (level.sumRe[ch].data(), level.sumIm[ch].data(), time, level.scratch[ch].data());

    float* out = outputRing[ch].data();
    const int to = (int) (outputStart & outputMask);
    const int first = std::min (m, outputMask + 1 - to);
    // Only the second half of the 2M samples is valid linear convolution; the first is discarded.
    // It is added, not copied, since other levels write to the same positions, and continues at
    // the ring's start if it passes the end.
    juce::FloatVectorOperations::add (out + to, time + m, first);
    juce::FloatVectorOperations::add (out, time + m + first, m - first);
}

} // namespace pv
