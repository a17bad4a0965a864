#include "FxChain/FxChain.h"

namespace pv
{

FxChain::FxChain() = default;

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
    delayL.fill (0.0f);
    delayR.fill (0.0f);
    delayWrite = 0;

    reverb.setSampleRate (sampleRate);
    // A response loaded before this point is handed over first, so prepare
    // installs it and the first block already convolves with it.
    forwardImpulseResponse();
    convolution.prepare (sampleRate, maxBlock);
    wet.setSize (2, maxBlock);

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
    delayTime = -1.0f;
}

void FxChain::processStage (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept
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
