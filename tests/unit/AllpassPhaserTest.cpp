// The chain's phaser against the framework's juce::dsp::Phaser: same stages,
// same LFO, same smoothing, so the same output, through settings that change
// between calls of uneven lengths.
#include "FxChain/AllpassPhaser.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace orlune::test;

namespace
{
struct Setting
{
    float rate, depth, feedback, mix;
};

// A template because the two phasers are separate types that merely share these setter names.
template <typename PhaserType> void configure (PhaserType& phaser, const Setting& s)
{
    phaser.setRate (s.rate);
    phaser.setDepth (s.depth);
    phaser.setFeedback (s.feedback);
    phaser.setMix (s.mix);
}
} // namespace

TEST (AllpassPhaser, GivesTheFrameworkPhasersOutput)
{
    // Each setting holds for 0.2 s, then the next one takes over mid-run.
    const Setting settings[] = {
        { 0.5f, 0.5f, 0.0f, 0.5f },   { 2.0f, 1.0f, 0.7f, 0.5f }, { 7.5f, 0.2f, -0.9f, 0.25f },
        { 0.05f, 0.9f, 0.95f, 0.5f }, { 1.0f, 0.0f, 0.3f, 0.0f },
    };
    // The lengths add up to 1049 and repeat, so calls drift against the setting boundaries. None
    // may exceed the 512 samples announced in the spec.
    const int calls[] = { 512, 32, 7, 100, 1, 333, 64 };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const juce::dsp::ProcessSpec spec { rate, 512, 2 };
        pv::AllpassPhaser ours;
        juce::dsp::Phaser<float> framework;
        ours.prepare (spec);
        framework.prepare (spec);
        ours.setCentreFrequency (900.0f);
        framework.setCentreFrequency (900.0f);
        // Both phasers get the same calls in the same order up to here, so they start from
        // matching state.
        ours.reset();
        framework.reset();

        const int perSetting = (int) (0.2 * rate);
        const int length = perSetting * (int) std::size (settings);
        const auto noiseL = whiteNoise (length, 0.3f, 11), noiseR = whiteNoise (length, 0.3f, 12);
        // Processing is in place, so each phaser needs its own copy; the untouched noise is kept
        // for the last check.
        std::vector<float> aL = noiseL, aR = noiseR, bL = noiseL, bR = noiseR;

        float worst = 0.0f;
        for (int pos = 0, k = 0; pos < length; ++k)
        {
            // The setting is chosen by where a call starts, so a call may run past a boundary. At
            // 44100 Hz a setting spans 8820 samples: the call at 8392 takes 512 under the first
            // one, and the second begins at 8904.
            const auto& s = settings[(size_t) (pos / perSetting)];
            configure (ours, s);
            configure (framework, s);
            // The cut to the remaining samples ends the run exactly at length, which also keeps
            // the settings index in range.
            const int n = std::min (calls[(size_t) k % std::size (calls)], length - pos);
            float* a[] = { aL.data() + pos, aR.data() + pos };
            float* b[] = { bL.data() + pos, bR.data() + pos };
            juce::dsp::AudioBlock<float> blockA (a, 2, (size_t) n), blockB (b, 2, (size_t) n);
            ours.process (juce::dsp::ProcessContextReplacing<float> (blockA));
            framework.process (juce::dsp::ProcessContextReplacing<float> (blockB));
            pos += n;
        }
        for (int i = 0; i < length; ++i)
            worst = std::max (
                { worst, std::abs (aL[(size_t) i] - bL[(size_t) i]), std::abs (aR[(size_t) i] - bR[(size_t) i]) });
        EXPECT_LT (worst, 1.0e-6f) << rate << " Hz";

        // The phaser really sweeps: its output is not the input.
        float diff = 0.0f;
        // Looks at the first setting's stretch alone, where the mix is 0.5. Without this check,
        // two phasers that both passed the input through would agree perfectly and the comparison
        // above would prove nothing.
        for (int i = 0; i < perSetting; ++i)
            diff = std::max (diff, std::abs (aL[(size_t) i] - noiseL[(size_t) i]));
        EXPECT_GT (diff, 0.01f);
    }
}
