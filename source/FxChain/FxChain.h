#pragma once

#include "FxChain/AlgorithmicReverb.h"
#include "FxChain/Chorus.h"
#include "FxChain/Compressor.h"
#include "FxChain/Delay.h"
#include "FxChain/Distortion.h"
#include "FxChain/Eq.h"
#include "FxChain/FrequencyShifter.h"
#include "FxChain/ModuleFades.h"
#include "FxChain/ModuleOrder.h"
#include "FxChain/Phaser.h"
#include "FxChain/Utility.h"
#include "FxChain/convolution/ConvolutionReverb.h"
#include "Params/FxP.h"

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

    // The modules, in stage order. Each keeps its state to itself (the audio
    // thread's, touched elsewhere only by prepare) and shows only what others
    // read between calls, such as the compressor's meter.
    Distortion distortion;
    FrequencyShifter shifter;
    Chorus chorus;
    Phaser phaser;
    Delay delay;
    AlgorithmicReverb algorithmic; // the Reverb's Room, Plate, Hall and Vast
    // Zero latency at the same cost in every block and for every call length
    // (most calls are 32 samples while Motion or Duck slice the block).
    ConvolutionReverb convolution;
    Eq eq;
    Compressor compressor;
    Utility utility;

    // Normalising leaves every response with an energy of 1/64 in its loudest
    // channel (-18 dB on noise); this brings the built-in hall to the loudness
    // of the algorithmic Hall, and any loaded response to the same energy.
    static constexpr float convolutionWetGain = 8.9f;
    // How much of the other side each side of the convolution's input takes
    // in (Reverb.cpp says why).
    static constexpr float convolutionSideShare = 0.5f;
    juce::AudioBuffer<float> wet; // the Reverb's wet signal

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

    // The Reverb's blend between its two engines, which the chain owns.
    ChoiceFade reverbTypeFade;
    Glide reverbMixGlide;
    // Samples of silence still to feed the convolution after it faded out, so
    // its tail is gone, not frozen, when it is chosen again.
    int convolutionFlush = 0;
    int convolutionWarmup = 0; // samples a new engine still hears before the fade over to it

    void runModule (int stage, float* left, float* right, int n, const FxP& p, double bpm) noexcept;
    void fadeModule (int stage, SwitchFade& fade, int target, float* left, float* right, int n, const FxP& p,
                     double bpm) noexcept;

    void processReverb (float* left, float* right, int n, const FxP& p) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxChain)
};

} // namespace pv
