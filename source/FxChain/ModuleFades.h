#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace pv
{

// A choice (a mode or a type) changed while its module runs: both sides are
// heard for the switch fade's length, the new one fading in. `current` is -1
// until the module's first call after prepare or after it was off, so that
// call takes the choice as it is.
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
// instead of stepping once per block; a knob that stays put gives exactly its
// value. The first call after prepare starts where the knob is.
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

// A module whose whole sound changes with a choice (Distortion's mode,
// Compressor's) runs the outgoing choice on a copy of the input in `scratch`
// while the fade lasts, the incoming one in place, and blends the two.
// runOld (l, r, count) and runNew (l, r, count) process in place.
template <typename RunOld, typename RunNew>
void blendChoices (ChoiceFade& fade, int length, juce::AudioBuffer<float>& scratch, float* left, float* right, int n,
                   RunOld&& runOld, RunNew&& runNew) noexcept
{
    const int faded = fade.fading() ? juce::jmin (n, fade.remaining, scratch.getNumSamples()) : 0;
    float* oldL = scratch.getWritePointer (0);
    float* oldR = scratch.getWritePointer (1);
    if (faded > 0)
    {
        std::copy (left, left + faded, oldL);
        std::copy (right, right + faded, oldR);
        runOld (oldL, oldR, faded);
    }
    runNew (left, right, n);
    for (int i = 0; i < faded; ++i)
    {
        const float w = fade.step (length);
        left[i] = oldL[i] + w * (left[i] - oldL[i]);
        right[i] = oldR[i] + w * (right[i] - oldR[i]);
    }
}

} // namespace pv
