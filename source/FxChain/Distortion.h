#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace pv
{

// Five waveshapers (Params/Choices.h's DistMode) with a one-pole tone filter
// and a dry/wet mix. Tone memories are in sample units. prepare and reset off
// the audio thread; process on it, allocating nothing.
class Distortion
{
public:
    // The memories one mode carries from sample to sample, so an outgoing mode
    // can run on a copy.
    struct State
    {
        float toneL = 0.0f, toneR = 0.0f;
        float crushL = 0.0f, crushR = 0.0f; // the bitcrusher's held values
        int crushCount = 0;                 // samples since the bitcrusher last took a new value
    };

    // fadeLength: samples over which a mode change blends.
    void prepare (double newSampleRate, int newFadeLength);
    void reset();

    // `scratch` (two channels) holds the outgoing mode's output while a mode fades.
    void process (float* left, float* right, int n, const FxP& p, juce::AudioBuffer<float>& scratch) noexcept;

private:
    void processMode (float* left, float* right, int n, int callLength, const FxP& p, int mode,
                      State& modeState) noexcept;

    double sampleRate = 48000.0;
    int fadeLength = 240;
    State state, fadeState;
    ChoiceFade modeFade;
    Glide toneGlide; // one-pole coefficient of the tone filter
    Glide mixGlide;
};

} // namespace pv
