/*
 * Convolves a stereo signal with a long response without added delay, by treating parts of the
 * response differently. The first tick of taps is applied directly in processChannel; the rest
 * goes to levels of growing block size, which multiply spectra and add their blocks into a shared
 * output ring before they are due. The constructor transforms the response and fixes each level's
 * schedule. From then on process counts samples in position, and whenever a tick begins runTick
 * gives every level its share of work, the larger levels spreading theirs over a whole period.
 */
#include "FxChain/convolution/PartitionedConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pv
{

namespace
{
// Keeps spectra a multiple of eight floats apart, one AVX2 vector: M = 2048 has 2049 bins and gets
// a stride of 2056.
int roundUpTo8 (int n)
{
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

// Complex multiply-add over bins begin to end - 1, real and imaginary parts in separate arrays.
// __restrict promises that the arrays do not overlap, which lets the loop vectorise; callers must
// keep that promise.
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

// Must stand before the two pointers: within a file, objects are initialised in the order they are
// defined, and both read this flag.
const bool useAvx2 = hasAvx2();
const MultiplyAdd multiplyAdd = useAvx2 ? multiplyAddAvx2 : multiplyAddPlain;
const DirectHead directHead = useAvx2 ? directHeadAvx2 : directHeadPlain;
#else
const MultiplyAdd multiplyAdd = multiplyAddPlain;
const DirectHead directHead = directHeadPlain;
#endif
} // namespace

// Longer responses get larger blocks as well, because a level's products per sample grow with its
// number of partitions. 30 s at 48 kHz are 1440000 samples, above 262144 but not 2097152, so they
// get a level of 16384 and none of 131072.
std::vector<int> PartitionedConvolution::sizesFor (int length)
{
    auto sizes = defaultSizes();
    if (length > (1 << 18))
        sizes.push_back (16384);
    if (length > (1 << 21))
        sizes.push_back (131072);
    return sizes;
}

// Allocates the buffers process works in and transforms the response. The levels cover it without
// gap or overlap: the first starts one tick in, and each later one at twice its own block size,
// where the one before it ends.
PartitionedConvolution::PartitionedConvolution (const juce::AudioBuffer<float>& response,
                                                const std::vector<int>& chosenSizes)
    : length (response.getNumSamples()), responseChannels (juce::jlimit (1, 2, response.getNumChannels()))
{
    const auto sizes = chosenSizes.empty() ? sizesFor (length) : chosenSizes;
    jassert (sizes.front() == tick);

    for (int ch = 0; ch < responseChannels; ++ch)
        for (int k = 0; k < std::min (tick, length); ++k)
            head[ch][k] = response.getSample (ch, k);

    int largest = tick;
    int start = tick;
    for (size_t i = 0; i < sizes.size() && start < length; ++i)
    {
        const int m = sizes[i];
        // A 2048 level followed by a 16384 one covers samples 4096 to 32767, in (32768 - 4096) /
        // 2048 = 14 partitions.
        const int end = i + 1 < sizes.size() ? std::min (length, 2 * sizes[i + 1]) : length;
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
            // Half a period must hold the forward FFT, the inverse one and at least one tick of
            // products between them, with the stagger taken off both ends. Where that does not
            // fit, the level goes unstaggered.
            if (level.ticks / 2 - 3 - 2 * level.stagger < 0)
                level.stagger = 0;
        }
        const bool apart = m > piece;
        jassert (!apart || (m % piece == 0 && juce::isPowerOfTwo (m)));
        level.fft = &RealFft::forSize (apart ? piece : 2 * m);

        const size_t spectra = (size_t) level.partitions * (size_t) level.stride;
        for (int ch = 0; ch < 2; ++ch)
        {
            level.inputRe[ch] = AlignedFloats (spectra);
            level.inputIm[ch] = AlignedFloats (spectra);
            level.sumRe[ch] = AlignedFloats ((size_t) level.stride);
            level.sumIm[ch] = AlignedFloats ((size_t) level.stride);
            level.time[ch] = AlignedFloats ((size_t) (apart ? piece : 2 * m));
            level.scratch[ch] = AlignedFloats ((size_t) level.fft->scratchSize());
        }
        // Has to come before the response is transformed, since forwardWhole needs the twiddles,
        // passes and work buffers made here.
        if (apart)
            prepareTakenApart (level);

        AlignedFloats time ((size_t) (2 * m)), scratch ((size_t) level.fft->scratchSize());
        // Forward and inverse transform together multiply by 2M; undoing it in the stored response
        // spares processing a scaling step.
        const float scale = 1.0f / (float) (2 * m);
        for (int ch = 0; ch < responseChannels; ++ch)
        {
            level.responseRe[ch] = AlignedFloats (spectra);
            level.responseIm[ch] = AlignedFloats (spectra);
            for (int p = 0; p < level.partitions; ++p)
            {
                // A partition fills at most the first half of the 2M points. The zeros after it
                // make the last M points of each circular product equal the true convolution, and
                // a short last partition needs its remainder zero too.
                time.clear();
                const int from = start + p * m;
                const int count = std::min (m, length - from);
                std::memcpy (time.data(), response.getReadPointer (ch, from), sizeof (float) * (size_t) count);
                float* re = level.responseRe[ch].data() + (size_t) p * (size_t) level.stride;
                float* im = level.responseIm[ch].data() + (size_t) p * (size_t) level.stride;
                if (apart)
                    forwardWhole (level, time.data(), re, im);
                else
                    level.fft->forward (time.data(), re, im, scratch.data());
                for (int b = 0; b <= m; ++b)
                {
                    re[b] *= scale;
                    im[b] *= scale;
                }
            }
        }

        largest = m;
        levels.push_back (std::move (level));
        start = end;
    }

    // The input must reach 2M back (plus the stagger) for the largest level;
    // its output lands up to 2M ahead.
    const int ring = powerOfTwoAtLeast (4 * largest);
    inputMask = ring - 1;
    outputMask = ring - 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        inputRing[ch] = AlignedFloats ((size_t) ring);
        outputRing[ch] = AlignedFloats ((size_t) ring);
    }
}

// The 2M points of a level taken apart, as R = 2M / B sequences (B = piece) of every
// Rth sample, are joined by radix-2 decimation in time: at pass j the
// sequences of every (R >> j)th sample, B << j long, come from pairs of the
// previous pass's. Only the half spectrum of each (a real sequence's) is
// kept: Y[k] = E[k] + W^k O[k] and Y[H - k] = conj (E[k] - W^k O[k]) for k
// up to H / 2, where H is half the joined length. The inverse passes undo it
// unscaled, so the whole round trip multiplies by 2M as a plain FFT's does.
void PartitionedConvolution::prepareTakenApart (Level& level)
{
    // With B = 2048, a level of M = 16384 has 32768 points, hence R = 16 sequences and 4 passes.
    const int n = 2 * level.size;
    const int sequences = n / piece;
    level.passes = 0;
    while ((1 << level.passes) < sequences)
        ++level.passes;

    int entries = 0;
    for (int pass = 1; pass <= level.passes; ++pass)
    {
        // All passes keep their factors in one array, each from its own offset. A quarter turn is
        // enough, as each butterfly yields bins k and H - k together.
        level.twiddleAt.push_back (entries);
        entries += (piece << pass) / 4 + 1;
    }
    level.twiddleRe = AlignedFloats ((size_t) entries);
    level.twiddleIm = AlignedFloats ((size_t) entries);
    for (int pass = 1; pass <= level.passes; ++pass)
    {
        const int joined = piece << pass;
        float* re = level.twiddleRe.data() + level.twiddleAt[(size_t) pass - 1];
        float* im = level.twiddleIm.data() + level.twiddleAt[(size_t) pass - 1];
        for (int k = 0; k <= joined / 4; ++k)
        {
            const double angle = -2.0 * juce::MathConstants<double>::pi * (double) k / (double) joined;
            re[k] = (float) std::cos (angle);
            im[k] = (float) std::sin (angle);
        }
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int w = 0; w < 2; ++w)
        {
            // After pass j there are R >> j half spectra of (B << j) / 2 + 1 bins, at most M + R
            // in all. There are two buffers so that a pass can read one and write the other.
            level.workRe[ch][w] = AlignedFloats ((size_t) (n / 2 + sequences));
            level.workIm[ch][w] = AlignedFloats ((size_t) (n / 2 + sequences));
        }

    // One channel's work in order, each piece with what it costs in the time
    // of one bin's spectral product, as measured on x86-64 with AVX2 (where
    // the products run from memory): a 2048-point transform with its
    // gathering or scattering about 4900, a butterfly 2.1; with more than four
    // passes the samples a transform gathers (or scatters) lie farther apart
    // and the passes' spectra outgrow the cache, and each pass beyond four
    // adds about 850 to a forward transform, 370 to an inverse one and 0.27
    // to a butterfly.
    struct Costed
    {
        Piece piece;
        double cost;
    };
    std::vector<Costed> work;
    const double beyond = std::max (0, level.passes - 4);
    const double forwardCost = 4900.0 + 850.0 * beyond;
    const double inverseCost = 4900.0 + 370.0 * beyond;
    const double butterfly = 2.1 + 0.27 * beyond;
    const auto ranges = [&work] (Piece::Kind kind, int pass, int64_t total, int64_t chunk, double each)
    {
        for (int64_t at = 0; at < total; at += chunk)
        {
            const int64_t to = std::min (total, at + chunk);
            work.push_back ({ { kind, pass, at, to }, each * (double) (to - at) });
        }
    };
    const auto butterflies = [&level] (int pass)
    {
        const int sequencesOut = (2 * level.size / piece) >> pass;
        const int half = (piece << pass) / 2;
        return (int64_t) sequencesOut * (half / 2 + 1);
    };
    // The order matters: each stage reads what the one before it wrote, and runPieces goes through
    // the list from front to back.
    for (int q = 0; q < sequences; ++q)
        work.push_back ({ { Piece::forward, 0, q, q + 1 }, forwardCost });
    for (int pass = 1; pass <= level.passes; ++pass)
        ranges (Piece::join, pass, butterflies (pass), 1024, butterfly);
    ranges (Piece::multiply, 0, (int64_t) level.partitions * (level.size + 1), 4096, 1.0);
    for (int pass = level.passes; pass >= 1; --pass)
        ranges (Piece::part, pass, butterflies (pass), 1024, butterfly);
    for (int q = 0; q < sequences; ++q)
        work.push_back ({ { Piece::inverse, 0, q, q + 1 }, inverseCost });

    // Each piece runs in the tick its share of the half period falls in.
    double total = 0.0;
    for (const auto& w : work)
        total += w.cost;
    const int ticks = level.ticks / 2;
    // Tick t runs the pieces from entry t up to, but not including, entry t + 1. Starting every
    // entry at the end of the list closes the last tick and leaves ticks that no piece reaches
    // empty.
    level.firstPieceOfTick.assign ((size_t) ticks + 1, (int) work.size());
    double before = 0.0;
    int tickOfPiece = 0;
    for (size_t i = 0; i < work.size(); ++i)
    {
        // A piece belongs to the tick in which its start falls: at 30 of a total of 100 over 4
        // ticks, 30 * 4 / 100 = 1.2 gives tick 1. The clamp keeps rounding from reaching past the
        // last tick.
        const int t = std::min (ticks - 1, (int) (before * ticks / total));
        // Ticks skipped because a costly piece ran past them get this piece's index too, so their
        // range is empty and nothing runs twice.
        for (; tickOfPiece <= t; ++tickOfPiece)
            level.firstPieceOfTick[(size_t) tickOfPiece] = (int) i;
        level.pieces.push_back (work[i].piece);
        before += work[i].cost;
    }
}

// Transforms one of the R interleaved sequences: every Rth sample of the 2M from start on,
// beginning at sequence. The mask also wraps a negative start, as in the first period after a
// reset, onto the ring's far end, still silent then. The half spectra lie one after another, B / 2
// + 1 bins each.
void PartitionedConvolution::forwardPiece (Level& level, const float* ring, int mask, int64_t start, int sequence,
                                           float* time, float* scratch, float* re, float* im) noexcept
{
    const int sequences = 2 * level.size / piece;
    for (int k = 0; k < piece; ++k)
        time[k] = ring[(start + (int64_t) k * sequences + sequence) & mask];
    const size_t at = (size_t) sequence * (size_t) (piece / 2 + 1);
    level.fft->forward (time, re + at, im + at, scratch);
}

// Runs butterflies first to last - 1 of a pass, counted through all output sequences, so a pass
// can be split anywhere between ticks. Output sequence q joins inputs q and q + pairs: with R =
// 16, pass 1 makes every 8th sample from 3 on out of the sequences that start at 3 and 11. The
// order stays natural, so no bit reversal is needed.
void PartitionedConvolution::joinPass (const Level& level, int pass, int64_t first, int64_t last, const float* inRe,
                                       const float* inIm, float* outRe, float* outIm) noexcept
{
    const int pairs = (2 * level.size / piece) >> pass; // sequences after the pass
    const int half = (piece << pass) / 2;               // H
    const int count = half / 2 + 1;                     // butterflies per sequence
    const float* __restrict wRe = level.twiddleRe.data() + level.twiddleAt[(size_t) pass - 1];
    const float* __restrict wIm = level.twiddleIm.data() + level.twiddleAt[(size_t) pass - 1];
    for (int64_t at = first; at < last;)
    {
        const int q = (int) (at / count);
        const int begin = (int) (at - (int64_t) q * count);
        const int end = (int) std::min ((int64_t) count, last - (int64_t) q * count);
        const float* __restrict eRe = inRe + (size_t) q * (size_t) count;
        const float* __restrict eIm = inIm + (size_t) q * (size_t) count;
        const float* __restrict oRe = inRe + (size_t) (q + pairs) * (size_t) count;
        const float* __restrict oIm = inIm + (size_t) (q + pairs) * (size_t) count;
        float* __restrict yRe = outRe + (size_t) q * (size_t) (half + 1);
        float* __restrict yIm = outIm + (size_t) q * (size_t) (half + 1);
        for (int k = begin; k < end; ++k)
        {
            const float cr = wRe[k], ci = wIm[k];
            const float tr = cr * oRe[k] - ci * oIm[k];
            const float ti = cr * oIm[k] + ci * oRe[k];
            // At k = H / 2 both results are the same bin; they agree, because the middle bins of E
            // and O are real.
            yRe[half - k] = eRe[k] - tr;
            yIm[half - k] = ti - eIm[k];
            yRe[k] = eRe[k] + tr;
            yIm[k] = eIm[k] + ti;
        }
        at = (int64_t) q * count + end;
    }
}

// Undoes joinPass with the same numbering of sequences and butterflies. Each pass leaves its
// results doubled, so the passes together multiply by R and the B-point inverse FFTs by B, which
// makes the 2M that the stored response is scaled down by.
void PartitionedConvolution::partPass (const Level& level, int pass, int64_t first, int64_t last, const float* inRe,
                                       const float* inIm, float* outRe, float* outIm) noexcept
{
    const int pairs = (2 * level.size / piece) >> pass;
    const int half = (piece << pass) / 2;
    const int count = half / 2 + 1;
    const float* __restrict wRe = level.twiddleRe.data() + level.twiddleAt[(size_t) pass - 1];
    const float* __restrict wIm = level.twiddleIm.data() + level.twiddleAt[(size_t) pass - 1];
    for (int64_t at = first; at < last;)
    {
        const int q = (int) (at / count);
        const int begin = (int) (at - (int64_t) q * count);
        const int end = (int) std::min ((int64_t) count, last - (int64_t) q * count);
        const float* __restrict yRe = inRe + (size_t) q * (size_t) (half + 1);
        const float* __restrict yIm = inIm + (size_t) q * (size_t) (half + 1);
        float* __restrict eRe = outRe + (size_t) q * (size_t) count;
        float* __restrict eIm = outIm + (size_t) q * (size_t) count;
        float* __restrict oRe = outRe + (size_t) (q + pairs) * (size_t) count;
        float* __restrict oIm = outIm + (size_t) (q + pairs) * (size_t) count;
        for (int k = begin; k < end; ++k)
        {
            // a = Y[k], b = conj (Y[H - k]): E = a + b, O = conj (W^k) (a - b).
            const float ar = yRe[k], ai = yIm[k];
            const float br = yRe[half - k], bi = -yIm[half - k];
            const float dr = ar - br, di = ai - bi;
            const float cr = wRe[k], ci = wIm[k];
            eRe[k] = ar + br;
            eIm[k] = ai + bi;
            oRe[k] = cr * dr + ci * di;
            oIm[k] = cr * di - ci * dr;
        }
        at = (int64_t) q * count + end;
    }
}

// Does the work of the forward and join pieces in one go, for the response while the constructor
// runs. It borrows channel 0's buffers, so it must not run in the middle of processing. With the
// mask n - 1 and a start of 0, the index never wraps.
void PartitionedConvolution::forwardWhole (Level& level, const float* time, float* re, float* im)
{
    const int n = 2 * level.size;
    for (int q = 0; q < n / piece; ++q)
        forwardPiece (level, time, n - 1, 0, q, level.time[0].data(), level.scratch[0].data(),
                      level.workRe[0][0].data(), level.workIm[0][0].data());
    for (int pass = 1; pass <= level.passes; ++pass)
    {
        auto& from = level.workRe[0][(pass - 1) % 2];
        auto& fromIm = level.workIm[0][(pass - 1) % 2];
        const bool last = pass == level.passes;
        float* toRe = last ? re : level.workRe[0][pass % 2].data();
        float* toIm = last ? im : level.workIm[0][pass % 2].data();
        const int64_t pairs = (int64_t) (n / piece) >> pass;
        const int64_t count = (piece << pass) / 4 + 1;
        joinPass (level, pass, 0, pairs * count, from.data(), fromIm.data(), toRe, toIm);
    }
}

// Bytes in the float buffers and the object itself, without the elements of levels and pieces. A
// buffer added to Level counts only once it is listed here.
size_t PartitionedConvolution::footprint() const noexcept
{
    size_t floats = 0;
    const auto add = [&floats] (const AlignedFloats& a) { floats += a.size(); };
    for (const auto& level : levels)
    {
        add (level.twiddleRe);
        add (level.twiddleIm);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int w = 0; w < 2; ++w)
            {
                add (level.workRe[ch][w]);
                add (level.workIm[ch][w]);
            }
            for (const auto* a : { &level.responseRe[ch], &level.responseIm[ch], &level.inputRe[ch], &level.inputIm[ch],
                                   &level.sumRe[ch], &level.sumIm[ch], &level.time[ch], &level.scratch[ch] })
                add (*a);
        }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        add (inputRing[ch]);
        add (outputRing[ch]);
    }
    return sizeof (*this) + floats * sizeof (float);
}

// Clears what carries sound from one tick to the next and keeps the response. The work and time
// buffers can stay as they are, since they are filled anew before they are read. Position 0 puts
// every level back at the start of its period.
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

// Takes any n by splitting the call at tick boundaries: with a tick of 64 and position at 48, 100
// samples go as 16, 64 and 20. Both channels finish a stretch before position moves on.
void PartitionedConvolution::process (float* left, float* right, int n) noexcept
{
    int done = 0;
    while (done < n)
    {
        const int phase = (int) (position & (tick - 1));
        // Runs before new samples go in: the levels work on input that has already ended, and the
        // output due in this tick has to be complete before it is read.
        if (phase == 0)
            runTick();
        const int count = std::min (n - done, tick - phase);
        processChannel (0, left + done, count);
        processChannel (1, right + done, count);
        position += count;
        done += count;
    }
}

// Needs n to stay within the current tick, which process sees to. The line holds the previous tick
// followed by the current one, so the direct part can look back tick - 1 samples from any phase.
void PartitionedConvolution::processChannel (int channel, float* samples, int n) noexcept
{
    const int phase = (int) (position & (tick - 1));
    float* line = recent[channel];
    float* in = inputRing[channel].data();
    float* out = outputRing[channel].data();
    for (int i = 0; i < n; ++i)
    {
        line[tick + phase + i] = samples[i];
        in[(position + i) & inputMask] = samples[i];
    }

    float y[tick];
    for (int i = 0; i < n; ++i)
    {
        const auto index = (size_t) ((position + i) & outputMask);
        y[i] = out[index];
        // Levels only add to the ring, so a slot must be zero again before the ring comes round to
        // it.
        out[index] = 0.0f;
    }

    directHead (head[std::min (channel, responseChannels - 1)], std::min (tick, length), line + tick + phase, y, n);
    std::copy (y, y + n, samples);
}

void PartitionedConvolution::runTick() noexcept
{
    for (auto& line : recent)
        std::copy (line + tick, line + 2 * tick, line);
    for (auto& level : levels)
        runLevel (level);
}

// Does a level's work for the tick that starts at position. The first level does all of it at
// once, because its output is due from this very tick; the others have a whole period before
// theirs is heard.
void PartitionedConvolution::runLevel (Level& level) noexcept
{
    const int64_t work = (int64_t) level.partitions * (level.size + 1);
    if (!level.spread)
    {
        // Its partitions start one partition in: the block that just ended
        // reaches the output from now on.
        for (int ch = 0; ch < 2; ++ch)
        {
            // The left channel goes first: its forward step moves newest on, and the right one
            // stores into the same slot.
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
    // Both channels transform the input that ended here, the right one half a period late. Its
    // oldest sample is then at least 2.5M back, which the ring of 4M or more still holds.
    const int64_t periodStart = position - (int64_t) step * tick;
    const int half = level.ticks / 2;
    const int ch = step < half ? 0 : 1;
    const int local = step - ch * half;
    if (!level.pieces.empty())
    {
        runPieces (level, periodStart, ch, local);
        return;
    }
    // With 8 ticks in half a period and no stagger, the forward FFT runs in tick 0, products in 1
    // to 6 and the inverse in 7; a stagger of 2 gives 2, then 3 and 4, then 5.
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
        const int64_t slices = inverseTick - forwardTick - 1;
        const int64_t slice = local - forwardTick - 1;
        // Each slice ends where the next begins, so rounding drops or repeats no bin: 100 bins in
        // 6 slices split at 16, 33, 50, 66 and 83.
        multiplyStep (level, ch, work * slice / slices, work * (slice + 1) / slices);
    }
}

// Runs the pieces planned for this tick of a level taken apart. Each channel has its own work
// buffers, indexed by buffer and then by real or imaginary part; join and part passes choose
// theirs by the parity of the pass number.
void PartitionedConvolution::runPieces (Level& level, int64_t periodStart, int ch, int local) noexcept
{
    const int m = level.size;
    const int last = level.passes;
    float* work[2][2] = { { level.workRe[ch][0].data(), level.workIm[ch][0].data() },
                          { level.workRe[ch][1].data(), level.workIm[ch][1].data() } };
    for (int i = level.firstPieceOfTick[(size_t) local]; i < level.firstPieceOfTick[(size_t) local + 1]; ++i)
    {
        const Piece& p = level.pieces[(size_t) i];
        switch (p.kind)
        {
            case Piece::forward:
                // Once per period, with the left channel's first piece; the right channel uses the
                // same slot half a period later.
                if (p.begin == 0 && ch == 0)
                    level.newest = (level.newest + 1) % level.partitions;
                forwardPiece (level, inputRing[ch].data(), inputMask, periodStart - 2 * m, (int) p.begin,
                              level.time[ch].data(), level.scratch[ch].data(), work[0][0], work[0][1]);
                break;
            case Piece::join:
            {
                const auto* from = work[(p.pass - 1) % 2];
                float* toRe = p.pass == last ? level.inputRe[ch].data() + (size_t) level.newest * (size_t) level.stride
                                             : work[p.pass % 2][0];
                float* toIm = p.pass == last ? level.inputIm[ch].data() + (size_t) level.newest * (size_t) level.stride
                                             : work[p.pass % 2][1];
                joinPass (level, p.pass, p.begin, p.end, from[0], from[1], toRe, toIm);
                break;
            }
            case Piece::multiply:
            {
                // The sums start from the first partition's products; cleared
                // all at once they would take a tick's share many times over.
                const int64_t bins = m + 1;
                // With M = 16384 a partition has 16385 bins, so the piece from 16384 to 20480
                // clears just the last bin and then adds partition 1's products to bins cleared
                // before.
                if (p.begin < bins)
                {
                    const auto from = (size_t) p.begin, count = (size_t) (std::min (p.end, bins) - p.begin);
                    std::fill_n (level.sumRe[ch].data() + from, count, 0.0f);
                    std::fill_n (level.sumIm[ch].data() + from, count, 0.0f);
                }
                multiplyStep (level, ch, p.begin, p.end);
                break;
            }
            case Piece::part:
            {
                const float* fromRe = p.pass == last ? level.sumRe[ch].data() : work[p.pass % 2][0];
                const float* fromIm = p.pass == last ? level.sumIm[ch].data() : work[p.pass % 2][1];
                auto* to = work[(p.pass - 1) % 2];
                partPass (level, p.pass, p.begin, p.end, fromRe, fromIm, to[0], to[1]);
                break;
            }
            case Piece::inverse:
            {
                // Only the second half of the 2M points is the output; this
                // sequence holds every Rth sample of it. The partitions
                // start 2M in: heard from periodStart + M on.
                const int sequences = 2 * m / piece;
                const auto q = (int) p.begin;
                const size_t at = (size_t) q * (size_t) (piece / 2 + 1);
                float* time = level.time[ch].data();
                level.fft->inverse (work[0][0] + at, work[0][1] + at, time, level.scratch[ch].data());
                float* out = outputRing[ch].data();
                const int64_t outputStart = periodStart + m;
                // From k = B / 2 on, sample k * R + q lies in the second half. With B = 2048, R =
                // 16 and q = 3, k = 1024 lands on output sample 3 and the next on 19.
                for (int k = piece / 2; k < piece; ++k)
                    out[(outputStart + (int64_t) k * sequences + q - m) & outputMask] += time[k];
                break;
            }
        }
    }
}

// Puts the spectrum of the last 2M input samples into the history, over the oldest one, and
// empties the sums for a new round of products. Consecutive windows overlap by M, which is what
// lets the inverse step drop half its result.
void PartitionedConvolution::forwardStep (Level& level, int64_t blockEnd, int ch) noexcept
{
    const int m = level.size;
    if (ch == 0)
        level.newest = (level.newest + 1) % level.partitions;
    const size_t slot = (size_t) level.newest * (size_t) level.stride;

    // The 2M samples before blockEnd, in at most two pieces of the ring.
    const float* in = inputRing[ch].data();
    float* time = level.time[ch].data();
    const int from = (int) ((blockEnd - 2 * m) & inputMask);
    const int first = std::min (2 * m, inputMask + 1 - from);
    std::memcpy (time, in + from, sizeof (float) * (size_t) first);
    std::memcpy (time + first, in, sizeof (float) * (size_t) (2 * m - first));

    level.fft->forward (time, level.inputRe[ch].data() + slot, level.inputIm[ch].data() + slot,
                        level.scratch[ch].data());
    level.sumRe[ch].clear();
    level.sumIm[ch].clear();
}

// Adds the products of a stretch of bins to the channel's sums; the stretch may cross partitions.
// With 2049 bins each, 4000 to 5000 takes bins 1951 to 2048 of partition 1 and then 0 to 901 of
// partition 2.
void PartitionedConvolution::multiplyStep (Level& level, int ch, int64_t first, int64_t last) noexcept
{
    // first and last count bins over all partitions, partition by partition.
    const int bins = level.size + 1;
    const int responseChannel = std::min (ch, responseChannels - 1);
    for (int64_t at = first; at < last;)
    {
        const int p = (int) (at / bins);
        const int64_t partitionEnd = std::min (last, (int64_t) (p + 1) * bins);
        const int begin = (int) (at - (int64_t) p * bins);
        const int end = (int) (partitionEnd - (int64_t) p * bins);
        const size_t h = (size_t) p * (size_t) level.stride;
        // Partition p meets the input from p periods ago, p slots behind newest. Adding the count
        // keeps the remainder from going negative: newest 2, p = 5 and 14 partitions give slot 11.
        const size_t x = (size_t) ((level.newest - p + level.partitions) % level.partitions) * (size_t) level.stride;
        multiplyAdd (level.responseRe[responseChannel].data() + h, level.responseIm[responseChannel].data() + h,
                     level.inputRe[ch].data() + x, level.inputIm[ch].data() + x, level.sumRe[ch].data(),
                     level.sumIm[ch].data(), begin, end);
        at = partitionEnd;
    }
}

// Turns the sums back into samples and keeps the second M of them. The first M are mixed with
// products that wrapped round and are dropped.
void PartitionedConvolution::inverseStep (Level& level, int64_t outputStart, int ch) noexcept
{
    const int m = level.size;
    float* time = level.time[ch].data();
    level.fft->inverse (level.sumRe[ch].data(), level.sumIm[ch].data(), time, level.scratch[ch].data());

    float* out = outputRing[ch].data();
    const int to = (int) (outputStart & outputMask);
    const int first = std::min (m, outputMask + 1 - to);
    // Added, not copied, because the levels' blocks overlap in the shared ring; the second call
    // takes what runs past its end.
    juce::FloatVectorOperations::add (out + to, time + m, first);
    juce::FloatVectorOperations::add (out, time + m + first, m - first);
}

} // namespace pv
