/*
 * Makes repeatable test signals and measures level, tone strength and pitch. The measurements work
 * on plain sample pointers, so a test can skip a settling stretch by passing a later start and a
 * smaller count.
 */
#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace orlune::test
{

std::vector<float> sine (double freq, double sampleRate, int length, float amplitude, double phase)
{
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * freq * i / sampleRate + phase);
    return out;
}

std::vector<float> whiteNoise (int length, float amplitude, juce::int64 seed)
{
    juce::Random r (seed);
    std::vector<float> out ((size_t) length);
    // nextFloat gives 0 up to but not including 1, which this maps to -amplitude up to amplitude;
    // the same seed repeats the same noise.
    for (auto& v : out)
        v = amplitude * (2.0f * r.nextFloat() - 1.0f);
    return out;
}

float rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return n > 0 ? (float) std::sqrt (s / n) : 0.0f;
}

float peak (const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

float toneAmplitude (const float* x, int n, double freq, double sampleRate)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        const double a = juce::MathConstants<double>::twoPi * freq * i / sampleRate;
        re += w * x[i] * std::cos (a);
        im -= w * x[i] * std::sin (a);
        wsum += w;
    }
    // A sine of amplitude A adds up to about A / 2 times the window's sum, hence the factor 2.
    // Taking the magnitude of both parts makes the phase irrelevant.
    return (float) (2.0 * std::sqrt (re * re + im * im) / wsum);
}

double dominantFrequency (const float* x, int n, double sampleRate)
{
    int order = 1;
    while ((1 << order) < n)
        ++order;
    // Rounds down to a power of two, so no sample past n is read: 1000 samples give order 9 and
    // use the first 512, while 1024 keep order 10.
    if ((1 << order) > n)
        --order;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (size - 1)));
    fft.performFrequencyOnlyForwardTransform (data.data());
    // Starting at bin 1 and stopping short of the last bins skips DC and keeps both neighbours of
    // the peak inside the spectrum.
    int best = 1;
    for (int k = 1; k < size / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) best])
            best = k;
    const double a = std::log (std::max (data[(size_t) best - 1], 1e-20f));
    const double b = std::log (std::max (data[(size_t) best], 1e-20f));
    const double c = std::log (std::max (data[(size_t) best + 1], 1e-20f));
    const double denom = a - 2.0 * b + c;
    // The parabola's top leans towards the larger neighbour: a = 0, b = 2, c = 1 gives a shift of
    // 1/6 bin. Three equal values have no top, so the bin itself stands.
    const double shift = !juce::exactlyEqual (denom, 0.0) ? 0.5 * (a - c) / denom : 0.0;
    return (best + shift) * sampleRate / size;
}

} // namespace orlune::test
