#include "FxChain/FxChain.h"

#include <cmath>

namespace pv
{

FxChain::FxChain()
{
    convolution.reportTo (irName, irRefusal);
}

void FxChain::prepare (double newSampleRate, int hostBlockSize)
{
    maxBlock = juce::jmax (512, hostBlockSize);
    sampleRate = newSampleRate;
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlock, 2 };
    switchFadeLength = juce::jmax (1, (int) std::lround (switchFadeSeconds * sampleRate));

    distortion.prepare (sampleRate, switchFadeLength);
    shifter.prepare (sampleRate, switchFadeLength);
    chorus.prepare (spec);
    phaser.prepare (spec);
    delay.prepare (sampleRate, switchFadeLength);
    algorithmic.prepare (sampleRate);
    convolution.prepare (sampleRate, maxBlock);
    convolution.reset();
    eq.prepare (spec);
    compressor.prepare (spec, switchFadeLength);
    utility.prepare (spec, switchFadeLength);

    wet.setSize (2, maxBlock);
    switchDry.setSize (2, maxBlock);
    choiceScratch.setSize (2, maxBlock);
    for (auto& fade : switchFades)
        fade.settled = false;
    reverbTypeFade.forget();
    reverbMixGlide.valid = false;
    convolutionFlush = 0;
    convolutionWarmup = 0;
}

namespace
{
// Each stage's on/off switch, by stage index.
constexpr float FxP::*switchOf[numStages] = { &FxP::dist_on, &FxP::shift_on, &FxP::chor_on, &FxP::phas_on, &FxP::dly_on,
                                              &FxP::rev_on,  &FxP::eq_on,    &FxP::comp_on, &FxP::util_on };
} // namespace

void FxChain::processStage (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept
{
    if (stage < 0 || stage >= numStages)
        return;

    auto& fade = switchFades[(size_t) stage];
    const int target = isOn (p.*switchOf[stage]) ? switchFadeLength : 0;
    // Before prepare there is nowhere to keep the dry signal: switches act at once.
    if (!fade.settled || switchDry.getNumSamples() == 0)
    {
        fade.position = target;
        fade.settled = true;
    }

    if (fade.position == target)
        runModule (stage, left, right, n, p, bpm);
    else
        fadeModule (stage, fade, target, left, right, n, p, bpm);
}

// A stepped switch is a click: the module's output and its input differ by
// anything up to the full signal. Fading between them over a few milliseconds
// keeps each sample's step within the signal's own. The module runs as if on
// until the fade has ended, then sees its switch as it is: switched off, it
// stops where the fade ends, as a module does when it is off.
void FxChain::fadeModule (int stage, SwitchFade& fade, int target, float* left, float* right, int n, const FxP& p,
                          double bpm) noexcept
{
    FxP running = p;
    running.*switchOf[stage] = 1.0f;
    const bool fadingOut = target < fade.position;
    const int direction = fadingOut ? -1 : 1;
    const float perStep = 1.0f / (float) switchFadeLength;
    float* dryL = switchDry.getWritePointer (0);
    float* dryR = switchDry.getWritePointer (1);
    const int capacity = switchDry.getNumSamples();

    int done = 0;
    while (done < n && fade.position != target)
    {
        int m = juce::jmin (capacity, n - done);
        if (fadingOut) // the module is not run past the end of the fade
            m = juce::jmin (m, fade.position);
        float* l = left + done;
        float* r = right + done;
        std::copy (l, l + m, dryL);
        std::copy (r, r + m, dryR);
        runModule (stage, l, r, m, running, bpm);

        for (int i = 0; i < m; ++i)
        {
            if (fade.position != target)
                fade.position += direction;
            if (fade.position == 0)
            {
                l[i] = dryL[i];
                r[i] = dryR[i];
            }
            else if (fade.position < switchFadeLength)
            {
                const float g = (float) fade.position * perStep;
                l[i] = dryL[i] + g * (l[i] - dryL[i]);
                r[i] = dryR[i] + g * (r[i] - dryR[i]);
            }
        }
        done += m;
    }

    // Once faded: the rest of the call as usual, and a module just faded out
    // sees its switch off once even when nothing of the call is left.
    if (fade.position == target && (done < n || fadingOut))
        runModule (stage, left + done, right + done, n - done, p, bpm);
}

void FxChain::runModule (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept
{
    switch (stage)
    {
        case stageDistortion: distortion.process (left, right, n, p, choiceScratch); break;
        case stageShifter: shifter.process (left, right, n, p); break;
        case stageChorus: chorus.process (left, right, n, p); break;
        case stagePhaser: phaser.process (left, right, n, p); break;
        case stageDelay: delay.process (left, right, n, p, bpm); break;
        case stageReverb: processReverb (left, right, n, p); break;
        case stageEq: eq.process (left, right, n, p); break;
        case stageCompressor: compressor.process (left, right, n, p, choiceScratch); break;
        case stageUtility: utility.process (left, right, n, p); break;
        default: break;
    }
}

} // namespace pv
