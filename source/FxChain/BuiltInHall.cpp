#include "FxChain/BuiltInHall.h"

#include <algorithm>
#include <cmath>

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
            const float fade = j < fadeLength ? (float) (j / fadeSpan) : 1.0f;
            // One-pole low-pass whose pole slides from 0.2 to 0.95 over the
            // first three seconds: the tail loses its highs first, as in a hall.
            // At another rate the pole moves so that the filter's -3 dB
            // frequency stays where the design has it at 48 kHz (its top
            // octave then sounds the same); at 48 kHz it is the pole itself.
            const float pole48 = std::min (0.95f, 0.2f + 0.25f * t);
            const float a = sameAsDesign ? pole48 : poleAtRate (pole48, sampleRate);
            s = a * s + (2.0f * random.nextFloat() - 1.0f);
            out[j] = (1.0f - a) * s * env * fade;
        }
    }
    return hall;
}

} // namespace pv
