#pragma once

#include "FxChain/AllpassPhaser.h"
#include "FxChain/ConvolutionReverb.h"
#include "FxChain/FxP.h"
#include "FxChain/ModuleOrder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace pv
{

// The nine effect modules, their order and the impulse response's display name.
// processStage runs on the audio thread only; prepare, loadImpulseResponse,
// loadBuiltInHall and waitForImpulseResponse on any other thread (prepare and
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

    // Runs one module over n samples of left and right, in place. A module
    // whose switch changes fades between the stage's input and its output over
    // switchFadeSeconds; fully off, the stage leaves the audio untouched and
    // the module is not run. The first call per stage after prepare takes the
    // switch as it is, without a fade.
    void processStage (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept;

    // Hands the file to the convolution's worker, which reads, checks and
    // decodes it (readImpulseResponseFile) and prepares it; nothing here waits
    // for the file. A file that holds no usable response changes nothing but
    // irRefusal. Returns a ticket for impulseResponseOutcome.
    std::uint64_t loadImpulseResponse (const juce::File& file);
    std::uint64_t loadBuiltInHall();
    ConvolutionReverb::Outcome impulseResponseOutcome (std::uint64_t ticket) const
    {
        return convolution.outcome (ticket);
    }
    bool builtInHallInUse() const { return convolution.builtInHallInUse(); }

    // For offline hosts and tests, between blocks: waits until the impulse
    // response loaded last is read (irName and irRefusal say what came of it)
    // and, once prepared, its engine built, and makes it the one the next
    // block convolves with (no crossfade from the old one; the convolution's
    // tail is cleared). Without it the first blocks after a load would still
    // hear the previous response.
    void waitForImpulseResponse();

    // The name of the response that plays (or will, once the convolution is
    // heard), and why the last impulse-response file was refused ("Room.wav
    // refused: silent"), empty once a response was loaded after it. Written
    // by the convolution's worker; shown beside each other.
    SharedText irName { "Built-in Hall" };
    SharedText irRefusal;
    std::atomic<OrderWord> order { standardOrder };
    double sampleRate = 48000.0; // Hz, as last prepared
    int maxBlock = 512;          // samples: the longest call prepare sized for

    // Module state below is the audio thread's, touched elsewhere only by
    // prepare. Filter memories are in sample units, phases in cycles (0..1).
    float distToneL = 0.0f, distToneR = 0.0f;
    float crushHeldL = 0.0f, crushHeldR = 0.0f;
    int crushCount = 0; // samples since the bitcrusher last took a new value

    Hilbert hilbertL, hilbertR;
    double shiftPhase = 0.0; // cycles of the shift oscillator

    juce::dsp::Chorus<float> chorus;
    AllpassPhaser phaser; // the framework's phaser, computed faster

    juce::Array<float> delayL, delayR; // eight seconds of each channel
    int delayWrite = 0;                // index of the next sample written
    // The echo time heard now, in samples (fractional), gliding towards the
    // tempo's target; -1 while the delay is off, so switching it on starts at
    // the target instead of gliding there.
    float delayTime = -1.0f;
    float delayFbL = 0.0f, delayFbR = 0.0f;
    double tapePhase = 0.0; // cycles of the tape wobble

    juce::Reverb reverb;
    // Zero latency at the same cost in every block and for every call length
    // (most calls are 32 samples while Motion or Duck slice the block).
    ConvolutionReverb convolution;
    // Normalising leaves every response with an energy of 1/64 in its loudest
    // channel (-18 dB on noise); this brings the built-in hall to the loudness
    // of the algorithmic Hall, and any loaded response to the same energy.
    static constexpr float convolutionWetGain = 8.9f;
    // How much of the other side each side of the convolution's input takes
    // in (Reverb.cpp says why).
    static constexpr float convolutionSideShare = 0.5f;
    juce::AudioBuffer<float> wet;

    juce::dsp::IIR::Filter<float> eqLowL, eqLowR, eqMidL, eqMidR, eqHighL, eqHighR;
    // The gains (dB) and mid frequency (Hz) the EQ's coefficients were last
    // designed for; -99 forces a design on the first call.
    float eqLowCache = -99.0f, eqMidCache = -99.0f, eqMidFreqCache = -99.0f, eqHighCache = -99.0f;

    juce::dsp::LinkwitzRileyFilter<float> xoverLowLP, xoverLowHP, xoverHighLP, xoverHighHP;
    float compEnv[3] { 0.0f, 0.0f, 0.0f }; // linear level per band (one band in Single Band)
    // The deepest gain reduction of the last call per band, dB (0 or less),
    // and the bands it ran (0 while off): read after the call by the
    // processor for the window's meter. Audio thread only.
    float compReductionDb[3] { 0.0f, 0.0f, 0.0f };
    int compBands = 0;

    juce::dsp::LinkwitzRileyFilter<float> monoLP, monoHP;
    Svf utilHpL, utilHpR, utilLpL, utilLpR;
    // Samples into the high-pass's and low-pass's fades in and out of circuit
    // (0 to switchFadeSamples()); the first call after prepare takes the knobs as
    // they are.
    int utilHpFade = 0, utilLpFade = 0;
    bool utilFiltersSettled = false;
    float monoCache = -1.0f; // Hz the mono-bass crossover was last set to

    // A choice (a mode or a type) changed while its module runs: both sides
    // are heard for switchFadeSamples(), the new one fading in. `current` is
    // -1 until the module's first call after prepare or after it was off, so
    // that call takes the choice as it is.
    struct ChoiceFade
    {
        int current = -1;
        int previous = 0;
        int remaining = 0; // samples left of the fade; 0 once the new choice is alone

        // True when a fade starts with this call.
        bool follow (int choice, int length) noexcept
        {
            if (current < 0 || length <= 0)
            {
                current = choice;
                remaining = 0;
                return false;
            }
            if (choice == current)
                return false;
            previous = current;
            current = choice;
            remaining = length;
            return true;
        }
        bool fading() const noexcept { return remaining > 0; }
        // The new side's weight for the next sample, advancing the fade.
        float step (int length) noexcept
        {
            remaining = remaining > 0 ? remaining - 1 : 0;
            return 1.0f - (float) remaining / (float) length;
        }
        void forget() noexcept { current = -1, remaining = 0; }
    };

    // A knob moved between two calls glides across the call, sample by sample,
    // instead of stepping once per block; a knob that stays put gives exactly
    // its value. The first call after prepare starts where the knob is.
    struct Glide
    {
        float from = 0.0f, to = 0.0f;
        bool valid = false;

        void follow (float value) noexcept
        {
            from = valid ? to : value;
            to = value;
            valid = true;
        }
        bool moving() const noexcept { return !juce::exactlyEqual (from, to); }
        // The value at sample i of an n-sample call: reaches `to` at its end.
        float at (int i, int n) const noexcept
        {
            return i + 1 >= n ? to : from + (to - from) * ((float) (i + 1) / (float) n);
        }
    };

    // The distortion's memories, so an outgoing mode can run on a copy.
    struct DistState
    {
        float toneL, toneR, crushL, crushR;
        int crushCount;
    };

    ChoiceFade distModeFade, shiftModeFade, delayModeFade, reverbTypeFade, compModeFade, utilModeFade;
    Glide distToneGlide, delayToneGlide; // one-pole coefficients of the tone filters
    Glide compThreshGlide, compSlopeGlide;
    Glide distMixGlide, shiftMixGlide, delayMixGlide, reverbMixGlide, compAmountGlide, compMakeupGlide, utilGainGlide,
        utilPanLGlide, utilPanRGlide, utilWidthGlide, utilHpGlide, utilLpGlide, eqLowGlide, eqMidGlide, eqMidFreqGlide,
        eqHighGlide;
    // The chorus has not run since prepare: its mixer must start dry, not
    // glide in from the fully wet setting prepare leaves it at.
    bool chorusFresh = true;
    // Samples of silence still to feed the convolution after it faded out, so
    // its tail is gone, not frozen, when it is chosen again.
    int convolutionFlush = 0;
    int convolutionWarmup = 0; // samples a new engine still hears before the fade over to it

    static constexpr double switchFadeSeconds = 0.005;
    // The fade's length at the prepared rate.
    int switchFadeSamples() const noexcept { return switchFadeLength; }

private:
    // Where each stage is in its fade, in samples: 0 lets the dry input through,
    // switchFadeLength the module's output; one step per sample towards the
    // switch. `settled` is false until the stage's first call after prepare.
    struct SwitchFade
    {
        int position = 0;
        bool settled = false;
    };
    std::array<SwitchFade, numStages> switchFades {};
    int switchFadeLength = 240;
    juce::AudioBuffer<float> switchDry;     // the stage's input while it fades
    juce::AudioBuffer<float> choiceScratch; // the outgoing choice's output while a choice fades

    DistState distFadeState {};
    float compFadeEnv[3] {}; // the outgoing compressor mode's envelopes
    void processDistortionMode (float* left, float* right, int n, int callLength, const FxP& p, int mode,
                                DistState& state) noexcept;
    void processCompressorMode (float* left, float* right, int n, int callLength, const FxP& p, bool multiband,
                                float* env) noexcept;

    void runModule (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept;
    void fadeModule (int stage, SwitchFade& fade, int target, float* left, float* right, int n, const FxP& p,
                     double bpm) noexcept;

    void processDistortion (float* left, float* right, int n, const FxP& p) noexcept;
    void processShifter (float* left, float* right, int n, const FxP& p) noexcept;
    void processChorus (float* left, float* right, int n, const FxP& p) noexcept;
    void processPhaser (float* left, float* right, int n, const FxP& p) noexcept;
    void processDelay (float* left, float* right, int n, const FxP& p, double bpm) noexcept;
    void processReverb (float* left, float* right, int n, const FxP& p) noexcept;
    void processEq (float* left, float* right, int n, const FxP& p) noexcept;
    void processCompressor (float* left, float* right, int n, const FxP& p) noexcept;
    void processUtility (float* left, float* right, int n, const FxP& p) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxChain)
};

} // namespace pv
