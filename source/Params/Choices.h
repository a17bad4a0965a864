#pragma once

#include <juce_core/juce_core.h>

namespace pv
{

struct Choices
{
    static const juce::StringArray distModes;
    static const juce::StringArray shiftModes;
    static const juce::StringArray dlyModes;
    static const juce::StringArray dlyTimes;
    static const juce::StringArray revTypes;
    static const juce::StringArray compModes;
    static const juce::StringArray utilMS;
    static const juce::StringArray motionSources;
    static const juce::StringArray syncDivs;
    static const juce::StringArray motionTargets;
    static const juce::StringArray duckSources;

    // Musical length in beats (quarter notes) of each dly_time entry.
    static constexpr double dlyBeats[7] = { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0 };
    // LFO cycle length in beats of each mod_rate entry.
    static constexpr double syncBeats[14] = { 32.0, 16.0,  8.0,       4.0,       2.0,       1.0, 0.5,
                                              0.25, 0.125, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0, 1.5, 0.75 };
};

} // namespace pv
