#pragma once

#include "FxChain/AllpassPhaser.h"
#include "FxChain/ConvolutionReverb.h"
#include "FxChain/FxP.h"
#include "FxChain/ModuleOrder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace pv
{

// The nine effect modules, their order and the impulse response's display name.
// processStage runs on the audio thread only; prepare, loadImpulseResponse,
// loadBuiltInHall and waitForImpulseResponse on the message thread (prepare and
// waitForImpulseResponse outside block processing).
class FxChain
{
public:
    // 90-degree phase-difference network: two chains of four second-order
    // allpass sections, chain A delayed by one sample.
    struct Hilbert
    {
        float a[4][4] {}; // per section of chain A: x1, x2, y1, y2
        float b[4][4] {}; // per section of chain B
        float aDelay = 0.0f;

        void process (float x, float& inPhase, float& quadrature) noexcept;
        void clear() noexcept { *this = Hilbert {}; }
    };

    // Trapezoidal state-variable filter record (two-pole).
    struct Svf
    {
        float ic1eq = 0.0f;
        float ic2eq = 0.0f;
        float a1 = 1.0f;
        float a2 = 0.0f;
        float a3 = 0.0f;
        float k = 2.0f;
    };

    FxChain();

    void prepare (double newSampleRate, int hostBlockSize);

    // Runs one module over n samples of left and right, in place.
    void processStage (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept;

    void loadImpulseResponse (const juce::File& file);
    void loadBuiltInHall();

    // For offline hosts, between blocks: waits until the convolution has read and
    // prepared the impulse response loaded last, and makes it the one the next
    // block convolves with (no crossfade from the old one; the convolution's tail
    // is cleared). Without it the first blocks after a load would still hear the
    // previous response. Before the first prepare there is nothing to wait for:
    // prepare installs the response itself.
    void waitForImpulseResponse();

    juce::String irName { "Built-in Hall" };
    std::atomic<OrderWord> order { standardOrder };
    double sampleRate = 48000.0;
    int maxBlock = 512;

    float distToneL = 0.0f, distToneR = 0.0f;
    float crushHeldL = 0.0f, crushHeldR = 0.0f;
    int crushCount = 0;

    Hilbert hilbertL, hilbertR;
    double shiftPhase = 0.0;

    juce::dsp::Chorus<float> chorus;
    AllpassPhaser phaser; // the framework's phaser, computed faster

    juce::Array<float> delayL, delayR;
    int delayWrite = 0;
    float delayTime = -1.0f;
    float delayFbL = 0.0f, delayFbR = 0.0f;
    double tapePhase = 0.0;

    juce::Reverb reverb;
    // Zero latency at the same cost in every block and for every call length
    // (most calls are 32 samples while Motion or Duck slice the block).
    ConvolutionReverb convolution;
    // Normalising leaves every response with an energy of 1/64 in its loudest
    // channel (-18 dB on noise); this brings the built-in hall to the loudness
    // of the algorithmic Hall, and any loaded response to the same energy.
    static constexpr float convolutionWetGain = 8.9f;
    juce::AudioBuffer<float> wet;

    juce::dsp::IIR::Filter<float> eqLowL, eqLowR, eqMidL, eqMidR, eqHighL, eqHighR;
    float eqLowCache = -99.0f, eqMidCache = -99.0f, eqMidFreqCache = -99.0f, eqHighCache = -99.0f;

    juce::dsp::LinkwitzRileyFilter<float> xoverLowLP, xoverLowHP, xoverHighLP, xoverHighHP;
    float compEnv[3] { 0.0f, 0.0f, 0.0f };

    juce::dsp::LinkwitzRileyFilter<float> monoLP, monoHP;
    Svf utilHpL, utilHpR, utilLpL, utilLpR;
    float monoCache = -1.0f;

private:
    void processDistortion (float* left, float* right, int n, const FxP& p) noexcept;
    void processShifter (float* left, float* right, int n, const FxP& p) noexcept;
    void processChorus (float* left, float* right, int n, const FxP& p) noexcept;
    void processPhaser (float* left, float* right, int n, const FxP& p) noexcept;
    void processDelay (float* left, float* right, int n, const FxP& p, double bpm) noexcept;
    void processReverb (float* left, float* right, int n, const FxP& p) noexcept;
    void processEq (float* left, float* right, int n, const FxP& p) noexcept;
    void processCompressor (float* left, float* right, int n, const FxP& p) noexcept;
    void processUtility (float* left, float* right, int n, const FxP& p) noexcept;

    // An impulse response on its way to the convolution. The message thread
    // leaves the request here and the audio thread (or prepare) hands it over,
    // so that a response only changes between two audio calls; irSlot says
    // which of the two owns irRequest at any moment.
    using ImpulseRequest = ConvolutionReverb::Request;

    enum IrSlotState
    {
        irSlotEmpty,
        irSlotWriting, // message thread fills the request
        irSlotPosted,
        irSlotTaking // audio thread hands it to the convolution
    };

    ImpulseRequest irRequest;
    std::atomic<int> irSlot { irSlotEmpty };

    // A file to read (trimmed), or a decoded response with its rate when file
    // is empty, trimmed or not.
    void postImpulseResponse (const juce::File& file, juce::AudioBuffer<float>&& response, double rate,
                              juce::dsp::Convolution::Trim trim = juce::dsp::Convolution::Trim::no);
    void forwardImpulseResponse() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxChain)
};

} // namespace pv
