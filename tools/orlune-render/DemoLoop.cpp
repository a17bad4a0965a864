/*
 * Adds three voices into a cleared stereo buffer: a kick and a hat for each beat, then a chord
 * stab for each bar. All start points come from the beat length at demoTempo, and each voice stops
 * at the buffer's end. The noise has a fixed seed, so the same rate gives the same loop again.
 */
#include "orlune-render/DemoLoop.h"

#include <cmath>

namespace orlune
{

juce::AudioBuffer<float> makeDemoLoop (double sampleRate)
{
    const double beat = 60.0 / demoTempo;
    const int beats = 8 * 4;
    // 32 beats of 0.46875 s make 15 s, or 720000 samples at 48 kHz.
    const int total = (int) std::ceil (beats * beat * sampleRate);
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    auto* l = out.getWritePointer (0);
    auto* r = out.getWritePointer (1);
    const double twoPi = juce::MathConstants<double>::twoPi;
    juce::Random noise (128);

    for (int b = 0; b < beats; ++b)
    {
        // Kick: a sine falling from 150 Hz to 48 Hz with a short decay.
        const int k0 = (int) (b * beat * sampleRate);
        double phase = 0.0;
        for (int i = 0; i < (int) (0.35 * sampleRate) && k0 + i < total; ++i)
        {
            const double t = i / sampleRate;
            const double f = 48.0 + 102.0 * std::exp (-t * 30.0);
            // Phase is summed step by step because the frequency keeps changing; multiplying time
            // by the current frequency would bend the sweep.
            phase += f / sampleRate;
            const float s = (float) (0.8 * std::sin (twoPi * phase) * std::exp (-t * 9.0));
            l[k0 + i] += s;
            r[k0 + i] += s;
        }

        // Hat on the off-beat: high-passed noise, 40 ms.
        const int h0 = (int) ((b + 0.5) * beat * sampleRate);
        float prev = 0.0f;
        for (int i = 0; i < (int) (0.04 * sampleRate) && h0 + i < total; ++i)
        {
            const float n = noise.nextFloat() * 2.0f - 1.0f;
            // The difference of neighbouring samples weakens low frequencies.
            const float hp = n - prev;
            prev = n;
            const float s = 0.12f * hp * (float) std::exp (-(i / sampleRate) * 90.0);
            l[h0 + i] += s * 0.8f;
            r[h0 + i] += s;
        }
    }

    // Chord stab (A minor) on the "and" of beat 2 of every bar: detuned saws.
    const double chord[] = { 220.0, 261.63, 329.63 };
    for (int bar = 0; bar < 8; ++bar)
    {
        // Beats count from 0, so 1.5 is halfway through the second one.
        const int s0 = (int) ((bar * 4 + 1.5) * beat * sampleRate);
        for (int i = 0; i < (int) (0.25 * sampleRate) && s0 + i < total; ++i)
        {
            const double t = i / sampleRate;
            double vl = 0.0, vr = 0.0;
            for (double f : chord)
            {
                // Each saw runs from -1 to 1. Left is tuned 0.3 % down and right 0.3 % up, 219.34
                // and 220.66 Hz for the 220 Hz note, which makes the stab stereo.
                vl += 2.0 * std::fmod (t * f * 0.997, 1.0) - 1.0;
                vr += 2.0 * std::fmod (t * f * 1.003, 1.0) - 1.0;
            }
            const double env = std::exp (-t * 14.0) * 0.12;
            l[s0 + i] += (float) (vl * env);
            r[s0 + i] += (float) (vr * env);
        }
    }
    return out;
}

} // namespace orlune
