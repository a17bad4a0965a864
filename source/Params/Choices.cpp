/*
 * Fills the run-time StringArray copies of the constexpr name tables in Choices.h, which the
 * parameter definitions take as their choice lists.
 */
#include "Params/Choices.h"

namespace pv
{

namespace
{
template <size_t n> juce::StringArray listOf (const char* const (&names)[n])
{
    // The count is passed because the tables have no null entry at the end to stop at.
    return juce::StringArray (names, (int) n);
}
} // namespace

// Filled during static initialisation, so another file's static initialisers must not read these
// lists: the order between files is unspecified.
const juce::StringArray Choices::distModes = listOf (distModeNames);
const juce::StringArray Choices::shiftModes = listOf (shiftModeNames);
const juce::StringArray Choices::dlyModes = listOf (dlyModeNames);
const juce::StringArray Choices::dlyTimes = listOf (dlyTimeNames);
const juce::StringArray Choices::revTypes = listOf (revTypeNames);
const juce::StringArray Choices::compModes = listOf (compModeNames);
const juce::StringArray Choices::utilMS = listOf (utilMSNames);
const juce::StringArray Choices::motionSources = listOf (motionSourceNames);
const juce::StringArray Choices::syncDivs = listOf (syncDivNames);
const juce::StringArray Choices::motionTargets = listOf (motionTargetNames);
const juce::StringArray Choices::duckSources = listOf (duckSourceNames);

} // namespace pv
