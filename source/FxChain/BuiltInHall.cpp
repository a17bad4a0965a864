#include "FxChain/BuiltInHall.h"

#include <algorithm>
#include <cmath>

namespace pv
{

juce::AudioBuffer<float> makeBuiltInHall (double sampleRate)
{
    const int length = (int) (3.5 * sampleRate);
    const int fadeLength = (int) (0.01 * sampleRate);
    const double fadeSpan = 0.01 * sampleRate;

    juce::AudioBuffer<float> hall (2, juce::jmax (0, length));
    juce::Random random (42);
    const double designRatio = 48000.0 / sampleRate;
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
            // The pole is the one at 48 kHz raised to 48 kHz / rate, which
            // keeps its corner frequency (and so the hall's colour) at every
            // rate; at 48 kHz it is exactly the pole itself.
            const float pole48 = std::min (0.95f, 0.2f + 0.25f * t);
            const float a = sameAsDesign ? pole48 : (float) std::pow ((double) pole48, designRatio);
            s = a * s + (2.0f * random.nextFloat() - 1.0f);
            out[j] = (1.0f - a) * s * env * fade;
        }
    }
    return hall;
}

} // namespace pv
