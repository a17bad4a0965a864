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

    chorus.prepare (spec);
    chorus.setCentreDelay (7.0f);
    chorus.setFeedback (0.0f);
    chorus.setMix (1.0f);

    phaser.prepare (spec);
    phaser.setCentreFrequency (900.0f);
    phaser.setMix (1.0f);

    const int lineLength = (int) (8.0 * sampleRate) + 4;
    delayL.resize (lineLength);
    delayR.resize (lineLength);
    // Exactly the length: the container would otherwise keep half as much
    // again in reserve, megabytes per instance.
    delayL.minimiseStorageOverheads();
    delayR.minimiseStorageOverheads();
    delayL.fill (0.0f);
    delayR.fill (0.0f);
    delayWrite = 0;

    reverb.setSampleRate (sampleRate);
    convolution.prepare (sampleRate, maxBlock);
    wet.setSize (2, maxBlock);
    switchDry.setSize (2, maxBlock);
    choiceScratch.setSize (2, maxBlock);
    switchFadeLength = juce::jmax (1, (int) std::lround (switchFadeSeconds * sampleRate));
    for (auto& fade : switchFades)
        fade.settled = false;

    for (auto* f : { &eqLowL, &eqLowR, &eqMidL, &eqMidR, &eqHighL, &eqHighR })
    {
        // Unity biquad coefficients first: the filter sizes its memory for the
        // order of its coefficients, and would otherwise do so (with malloc) on
        // the audio thread when the EQ designs its first band.
        *f->coefficients = std::array<float, 6> { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
        f->prepare (spec);
    }

    for (auto* f : { &xoverLowLP, &xoverLowHP, &xoverHighLP, &xoverHighHP })
        f->prepare (spec);
    xoverLowLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xoverLowLP.setCutoffFrequency (120.0f);
    xoverLowHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xoverLowHP.setCutoffFrequency (120.0f);
    xoverHighLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xoverHighLP.setCutoffFrequency (2500.0f);
    xoverHighHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xoverHighHP.setCutoffFrequency (2500.0f);

    monoLP.prepare (spec);
    monoHP.prepare (spec);
    monoLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    monoHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);

    eqLowCache = eqMidCache = eqMidFreqCache = eqHighCache = -99.0f;
    monoCache = -1.0f;

    chorus.reset();
    phaser.reset();
    reverb.reset();
    convolution.reset();
    hilbertL.clear();
    hilbertR.clear();
    for (auto* f : { &eqLowL, &eqLowR, &eqMidL, &eqMidR, &eqHighL, &eqHighR })
        f->reset();
    for (auto* f : { &xoverLowLP, &xoverLowHP, &xoverHighLP, &xoverHighHP, &monoLP, &monoHP })
        f->reset();
    distToneL = distToneR = 0.0f;
    compEnv[0] = compEnv[1] = compEnv[2] = 0.0f;
    for (auto* s : { &utilHpL, &utilHpR, &utilLpL, &utilLpR })
        s->ic1eq = s->ic2eq = 0.0f;
    utilFiltersSettled = false;
    delayTime = -1.0f;

    for (auto* f : { &distModeFade, &shiftModeFade, &delayModeFade, &reverbTypeFade, &compModeFade, &utilModeFade })
        f->forget();
    for (auto* g :
         { &distToneGlide, &delayToneGlide, &distMixGlide, &shiftMixGlide, &delayMixGlide, &reverbMixGlide,
           &compAmountGlide, &compMakeupGlide, &utilGainGlide, &utilPanLGlide, &utilPanRGlide, &utilWidthGlide,
           &utilHpGlide, &utilLpGlide, &eqLowGlide, &eqMidGlide, &eqMidFreqGlide, &eqHighGlide })
        g->valid = false;
    chorusFresh = true;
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
        case stageDistortion: processDistortion (left, right, n, p); break;
        case stageShifter: processShifter (left, right, n, p); break;
        case stageChorus: processChorus (left, right, n, p); break;
        case stagePhaser: processPhaser (left, right, n, p); break;
        case stageDelay: processDelay (left, right, n, p, bpm); break;
        case stageReverb: processReverb (left, right, n, p); break;
        case stageEq: processEq (left, right, n, p); break;
        case stageCompressor: processCompressor (left, right, n, p); break;
        case stageUtility: processUtility (left, right, n, p); break;
        default: break;
    }
}

} // namespace pv
