#include "FxChain/convolution/BuiltInHall.h"

#include "FxChain/convolution/RealFft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pv
{

namespace
{
// The one-pole y = (1 - a) x + a y' is 3 dB down where
// cos w = (1 + a^2 - 2 (1 - a)^2) / 2a; this finds the pole with that
// frequency at another rate, or none (no filter) above its Nyquist frequency.
float poleAtRate (float pole48, double sampleRate)
{
    const double a = pole48;
    const double cosAt48 = (1.0 + a * a - 2.0 * (1.0 - a) * (1.0 - a)) / (2.0 * a);
    const double corner = std::acos (std::clamp (cosAt48, -1.0, 1.0)) * 48000.0 / sampleRate;
    if (corner >= juce::MathConstants<double>::pi)
        return 0.0f;
    const double b = 2.0 - std::cos (corner);
    return (float) (b - std::sqrt (b * b - 1.0));
}

int powerOfTwoAtLeast (int n)
{
    int size = 1;
    while (size < n)
        size *= 2;
    return size;
}

// Short-time spectra of a signal: Hann frames of about 20 ms at a quarter
// frame's hop, so that the overlap-added synthesis gives the signal back.
class ShortTimeSpectra
{
public:
    ShortTimeSpectra (int signalLength, double sampleRate)
        : fft (RealFft::forSize (powerOfTwoAtLeast ((int) (0.02 * sampleRate)))), size (fft.size()), hop (size / 4),
          bins (fft.bins()), length (signalLength), frames ((signalLength + size) / hop + 1), window ((size_t) size),
          re ((size_t) frames * (size_t) bins), im ((size_t) frames * (size_t) bins), frame ((size_t) size),
          frameRe ((size_t) bins), frameIm ((size_t) bins), scratch ((size_t) fft.scratchSize())
    {
        for (int i = 0; i < size; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
    }

    void analyse (const float* x)
    {
        for (int f = 0; f < frames; ++f)
        {
            const int start = f * hop - size;
            for (int i = 0; i < size; ++i)
            {
                const int n = start + i;
                frame.data()[i] = n >= 0 && n < length ? x[n] * window[(size_t) i] : 0.0f;
            }
            fft.forward (frame.data(), re.data() + (size_t) f * (size_t) bins, im.data() + (size_t) f * (size_t) bins,
                         scratch.data());
        }
    }

    // Hann analysis and synthesis at a quarter hop sum to 1.5 per sample.
    void synthesise (float* x)
    {
        std::fill (x, x + length, 0.0f);
        const float scale = 1.0f / (1.5f * (float) size);
        for (int f = 0; f < frames; ++f)
        {
            std::copy (re.data() + (size_t) f * (size_t) bins, re.data() + (size_t) (f + 1) * (size_t) bins,
                       frameRe.data());
            std::copy (im.data() + (size_t) f * (size_t) bins, im.data() + (size_t) (f + 1) * (size_t) bins,
                       frameIm.data());
            fft.inverse (frameRe.data(), frameIm.data(), frame.data(), scratch.data());
            const int start = f * hop - size;
            for (int i = 0; i < size; ++i)
                if (const int n = start + i; n >= 0 && n < length)
                    x[n] += frame.data()[i] * window[(size_t) i] * scale;
        }
    }

    // Energy of every cell, averaged over its neighbours within four frames
    // and four bins: the level the cell's region has, not its own chance
    // value.
    std::vector<float> smoothedEnergy() const
    {
        std::vector<float> energy ((size_t) frames * (size_t) bins), across ((size_t) frames * (size_t) bins);
        for (size_t c = 0; c < energy.size(); ++c)
            energy[c] = re.data()[c] * re.data()[c] + im.data()[c] * im.data()[c];
        constexpr int reach = 4;
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < bins; ++k)
            {
                float sum = 0.0f;
                const int lo = std::max (0, k - reach), hi = std::min (bins - 1, k + reach);
                for (int j = lo; j <= hi; ++j)
                    sum += energy[(size_t) f * (size_t) bins + (size_t) j];
                across[(size_t) f * (size_t) bins + (size_t) k] = sum / (float) (hi - lo + 1);
            }
        for (int f = 0; f < frames; ++f)
            for (int k = 0; k < bins; ++k)
            {
                float sum = 0.0f;
                const int lo = std::max (0, f - reach), hi = std::min (frames - 1, f + reach);
                for (int g = lo; g <= hi; ++g)
                    sum += across[(size_t) g * (size_t) bins + (size_t) k];
                energy[(size_t) f * (size_t) bins + (size_t) k] = sum / (float) (hi - lo + 1);
            }
        return energy;
    }

    void scale (const std::vector<float>& target, const std::vector<float>& now)
    {
        for (size_t c = 0; c < target.size(); ++c)
        {
            const float g = now[c] > 1.0e-30f ? std::sqrt (target[c] / now[c]) : 0.0f;
            re.data()[c] *= g;
            im.data()[c] *= g;
        }
    }

private:
    const RealFft& fft;
    const int size, hop, bins, length, frames;
    std::vector<float> window;
    AlignedFloats re, im, frame, frameRe, frameIm, scratch;
};

// A decaying noise's spectrum, looked at finely, is itself noise: at any one
// frequency its level is a chance value, within a few dB of the level around
// it but now and then 5 to 10 dB off, so a held note through it comes out
// louder or softer depending on its exact pitch (a held C major chord came
// out 3.4 dB above the hall's level on noise, the same chord a semitone up
// at that level). This keeps the hall's colour and its decay, band by band, and
// takes the chance out of its fine spectrum: it alternately gives the whole
// response's spectrum the smooth level around each frequency, and gives
// every short stretch of every band the energy it had, until both hold.
void smoothFineSpectrum (float* x, int length, double sampleRate)
{
    ShortTimeSpectra shortTime (length, sampleRate);
    shortTime.analyse (x);
    const auto decay = shortTime.smoothedEnergy();

    // Room beyond the response for what the spectral step spreads there.
    const auto& fft = RealFft::forSize (powerOfTwoAtLeast (length + length / 4));
    const int size = fft.size(), bins = fft.bins();
    AlignedFloats time ((size_t) size), re ((size_t) bins), im ((size_t) bins), scratch ((size_t) fft.scratchSize());
    std::copy (x, x + length, time.data());
    fft.forward (time.data(), re.data(), im.data(), scratch.data());

    // The smooth level: the energy within 12% (at least 20 Hz) of each
    // frequency, wide enough to hold many of the fine spectrum's chance
    // peaks and dips, narrow against the hall's colour.
    std::vector<double> cumulative ((size_t) bins + 1, 0.0);
    for (int k = 0; k < bins; ++k)
        cumulative[(size_t) k + 1] =
            cumulative[(size_t) k] + (double) re.data()[k] * re.data()[k] + (double) im.data()[k] * im.data()[k];
    std::vector<float> level ((size_t) bins);
    const double binsPerHz = size / sampleRate;
    for (int k = 0; k < bins; ++k)
    {
        const int reach = std::max (1, (int) (std::max (20.0, 0.12 * k / binsPerHz) * binsPerHz));
        const int lo = std::max (0, k - reach), hi = std::min (bins, k + reach + 1);
        level[(size_t) k] = (float) std::sqrt ((cumulative[(size_t) hi] - cumulative[(size_t) lo]) / (hi - lo));
    }

    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round)
    {
        if (round > 0)
            fft.forward (time.data(), re.data(), im.data(), scratch.data());
        for (int k = 0; k < bins; ++k)
        {
            const float m = std::sqrt (re.data()[k] * re.data()[k] + im.data()[k] * im.data()[k]);
            const float g = m > 0.0f ? level[(size_t) k] / m : 0.0f;
            re.data()[k] *= g;
            im.data()[k] *= g;
        }
        fft.inverse (re.data(), im.data(), time.data(), scratch.data());
        const float scale = 1.0f / (float) size;
        for (int i = 0; i < length; ++i)
            time.data()[i] *= scale;
        std::fill (time.data() + length, time.data() + size, 0.0f);

        // Last, the decay: what spreads beyond the response or into its
        // quiet end is taken back out.
        shortTime.analyse (time.data());
        shortTime.scale (decay, shortTime.smoothedEnergy());
        shortTime.synthesise (time.data());
    }
    std::copy (time.data(), time.data() + length, x);
}
} // namespace

juce::AudioBuffer<float> makeBuiltInHall (double sampleRate)
{
    const int length = (int) (3.5 * sampleRate);
    const int fadeLength = (int) (0.01 * sampleRate);
    const double fadeSpan = 0.01 * sampleRate;

    juce::AudioBuffer<float> hall (2, juce::jmax (0, length));
    juce::Random random (42);
    const bool sameAsDesign = juce::approximatelyEqual (sampleRate, 48000.0);

    // The generator runs on from left into right, so the channels are
    // uncorrelated; the filter restarts for each.
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = hall.getWritePointer (ch);
        float s = 0.0f;
        for (int j = 0; j < length; ++j)
        {
            const float t = (float) (j / sampleRate);
            const float env = std::exp (-2.0f * t);
            // One-pole low-pass whose pole slides from 0.2 to 0.95 over the
            // first three seconds: the tail loses its highs first, as in a hall.
            // At another rate the pole moves so that the filter's -3 dB
            // frequency stays where the design has it at 48 kHz (its top
            // octave then sounds the same); at 48 kHz it is the pole itself.
            const float pole48 = std::min (0.95f, 0.2f + 0.25f * t);
            const float a = sameAsDesign ? pole48 : poleAtRate (pole48, sampleRate);
            s = a * s + (2.0f * random.nextFloat() - 1.0f);
            out[j] = (1.0f - a) * s * env;
        }
        if (length > 0)
            smoothFineSpectrum (out, length, sampleRate);
        // The fade-in comes last, so the hall starts from silence.
        for (int j = 0; j < std::min (fadeLength, length); ++j)
            out[j] *= (float) (j / fadeSpan);
    }
    return hall;
}

} // namespace pv
