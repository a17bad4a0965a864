#pragma once

#include "FxChain/ModuleFades.h"
#include "Params/FxP.h"

#include <juce_core/juce_core.h>

namespace pv
{

// Tempo-synced stereo, ping-pong and tape echoes from eight-second lines,
// with a one-pole tone filter in the feedback path. Times are in samples
// (fractional), phases in cycles (0..1). prepare and reset off the audio
// thread (prepare sizes the lines); process on it, allocating nothing.
class Delay
{
public:
    // fadeLength: samples over which a mode change blends.
    void prepare (double newSampleRate, int newFadeLength);
    void reset();

    void process (float* left, float* right, int n, const FxP& p, double bpm) noexcept;

    int lineLength() const noexcept { return lineL.size(); } // samples; 0 before prepare
    int writeIndex() const noexcept { return write; }
    // The echo time heard now; -1 while the delay is off.
    float echoTime() const noexcept { return time; }
    // Places the write position and the echo time, and the first sample of
    // each line, so the read's wrap around the line's start can be reached
    // directly. Between calls, after prepare.
    void place (int newWriteIndex, float newEchoTime, float firstLeft, float firstRight) noexcept;

private:
    double sampleRate = 48000.0;
    int fadeLength = 240;
    juce::Array<float> lineL, lineR; // eight seconds of each channel
    int write = 0;                   // index of the next sample written
    // The echo time heard now, gliding towards the tempo's target; -1 while
    // the delay is off, so switching it on starts at the target instead of
    // gliding there.
    float time = -1.0f;
    float feedbackL = 0.0f, feedbackR = 0.0f; // the tone filters' memories
    double tapePhase = 0.0;                   // cycles of the tape wobble
    ChoiceFade modeFade;
    Glide toneGlide; // one-pole coefficient of the tone filter
    Glide mixGlide;
};

} // namespace pv
