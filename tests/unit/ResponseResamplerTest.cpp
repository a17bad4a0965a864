// Responses taken to another rate: sines within the band keep their level,
// and nothing folds back or images into the band.
#include "FxChain/convolution/ResponseResampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::AudioBuffer<float> sine (double frequency, double rate, int length)
{
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return b;
}

// The amplitude of one frequency in the middle of x, through a four-term
// Blackman-Harris window (its far sidelobes lie well below -120 dB, so a
// strong tone kilohertz away does not leak into the reading).
double amplitudeAt (const juce::AudioBuffer<float>& x, double frequency, double rate)
{
    const int n = x.getNumSamples() / 2, start = x.getNumSamples() / 4;
    double re = 0, im = 0, sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double p = juce::MathConstants<double>::twoPi * i / (n - 1);
        const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
        const double phase = juce::MathConstants<double>::twoPi * frequency * (start + i) / rate;
        const double s = x.getSample (0, start + i);
        re += w * s * std::cos (phase);
        im += w * s * std::sin (phase);
        sum += w;
    }
    return 2.0 * std::hypot (re, im) / sum;
}
} // namespace

TEST (ResponseResampler, KeepsThePassbandFlatAndFoldsNothingBackAtTheUsualRateChanges)
{
    struct Change
    {
        double from, to;
    };
    for (const Change c :
         { Change { 44100, 48000 }, Change { 48000, 44100 }, Change { 96000, 48000 }, Change { 48000, 96000 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        const double lowerNyquist = std::min (c.from, c.to) / 2.0;
        const int length = (int) c.from; // one second

        // Within the band: up to 0.9 of the lower Nyquist frequency.
        for (const double f : { 100.0, 1000.0, 10000.0, 15000.0, 0.9 * lowerNyquist })
        {
            const auto out = pv::resampleResponse (sine (f, c.from, length), c.from, c.to);
            EXPECT_EQ (out.getNumSamples(), (int) std::lround (length * c.to / c.from));
            EXPECT_NEAR (juce::Decibels::gainToDecibels (amplitudeAt (out, f, c.to)), 0.0, 0.1) << f << " Hz";
        }

        // Above it: a tone the lower rate cannot hold (going down) or the
        // image of the top of the band (going up), both between the lower
        // and the higher Nyquist frequency, must not be heard.
        const double upperNyquist = std::max (c.from, c.to) / 2.0;
        for (const double f : { lowerNyquist * 1.03, 0.5 * (lowerNyquist + upperNyquist), upperNyquist * 0.97 })
        {
            if (c.to < c.from)
            {
                const auto out = pv::resampleResponse (sine (f, c.from, length), c.from, c.to);
                const double alias = c.to - f;
                EXPECT_LT (juce::Decibels::gainToDecibels (amplitudeAt (out, alias, c.to)), -90.0) << f << " Hz";
            }
            else
            {
                const double tone = c.from - f; // within the band, its image at f
                const auto out = pv::resampleResponse (sine (tone, c.from, length), c.from, c.to);
                EXPECT_LT (juce::Decibels::gainToDecibels (amplitudeAt (out, f, c.to)), -90.0) << tone << " Hz";
            }
        }
    }
}
