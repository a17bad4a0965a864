/*
 * Ties a choice parameter's stored float to a named entry, its display text and, for note lengths,
 * its length in beats. The position in the list is the shared key, so enumerator value, name index
 * and beat index must agree. The constexpr tables have a size known at compile time, which the
 * assertions compare with the enum's count; the StringArray copies are filled in Choices.cpp. Code
 * that reads a stored value goes through choiceEntry for a switch, or clampedChoiceEntry where the
 * entry indexes a table.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <iterator>

namespace pv
{

// Each choice list's entries, in the order hosts and saved racks number them,
// with an enum beside every list: code that reads a choice names its entry,
// and a list that grows without its enum does not compile.
enum class DistMode
{
    tube,
    overdrive,
    wavefold,
    bitcrush,
    rectify,
    // Has to stay last, with no entry given an explicit value, so that it equals the number of
    // real entries: 5 here.
    count
};
enum class ShiftMode
{
    shiftUp,
    shiftDown,
    bodeStereo,
    count
};
enum class DelayMode
{
    stereo,
    pingPong,
    tape,
    count
};
// Numbered apart from SyncDiv: eighth is 1 here but 6 there, so an index from one must not be used
// in the other's tables.
enum class DelayTime
{
    sixteenth,
    eighth,
    dottedEighth,
    quarter,
    dottedQuarter,
    half,
    bar,
    count
};
enum class ReverbType
{
    room,
    plate,
    hall,
    vast,
    convolution,
    count
};
enum class CompMode
{
    singleBand,
    multiband,
    count
};
enum class MidSide
{
    stereo,
    midOnly,
    sideOnly,
    swap,
    count
};
enum class MotionSource
{
    // Entry 0, so a zeroed mod_src reads as off.
    off,
    lfo,
    envelope,
    sidechain,
    count
};
// Grouped by kind, not sorted by length: straight notes are 0 to 8, triplets 9 to 11, dotted notes
// 12 and 13.
enum class SyncDiv
{
    bars8,
    bars4,
    bars2,
    bar,
    half,
    quarter,
    eighth,
    sixteenth,
    thirtySecond,
    quarterTriplet,
    eighthTriplet,
    sixteenthTriplet,
    dottedQuarter,
    dottedEighth,
    count
};
// A numbering of its own, not registry order: delayMix (4) comes before delayFeedback (5), while
// the record holds dly_fb before dly_mix.
enum class MotionTarget
{
    distDrive,
    shiftAmount,
    chorusMix,
    phaserMix,
    delayMix,
    delayFeedback,
    reverbMix,
    reverbSize,
    eqHigh,
    stereoWidth,
    lowPass,
    volume,
    count
};
enum class DuckSource
{
    sidechain,
    everyBeat,
    count
};

struct Choices
{
    static constexpr const char* distModeNames[] = { "Tube", "Overdrive", "Wavefold", "Bitcrush", "Rectify" };
    static constexpr const char* shiftModeNames[] = { "Shift Up", "Shift Down", "Bode Stereo" };
    static constexpr const char* dlyModeNames[] = { "Stereo", "Ping-Pong", "Tape" };
    // Dotted notes are written as plain fractions: "3/16" is dottedEighth, 0.75 beats, and "3/8"
    // is dottedQuarter, 1.5 beats.
    static constexpr const char* dlyTimeNames[] = { "1/16", "1/8", "3/16", "1/4", "3/8", "1/2", "1 bar" };
    static constexpr const char* revTypeNames[] = { "Room", "Plate", "Hall", "Vast", "Convolution" };
    static constexpr const char* compModeNames[] = { "Single Band", "Multiband (OTT)" };
    static constexpr const char* utilMSNames[] = { "Stereo", "Mid Only", "Side Only", "Swap L/R" };
    static constexpr const char* motionSourceNames[] = { "Off", "LFO (in time)", "Envelope (input level)",
                                                         "Sidechain level" };
    static constexpr const char* syncDivNames[] = { "8 bars", "4 bars", "2 bars", "1 bar", "1/2",    "1/4",   "1/8",
                                                    "1/16",   "1/32",   "1/4 T",  "1/8 T", "1/16 T", "1/4 D", "1/8 D" };
    static constexpr const char* motionTargetNames[] = { "Distortion drive", "Shifter amount", "Chorus mix",
                                                         "Phaser mix",       "Delay mix",      "Delay feedback",
                                                         "Reverb mix",       "Reverb size",    "EQ high",
                                                         "Stereo width",     "Low-pass",       "Volume" };
    static constexpr const char* duckSourceNames[] = { "Sidechain input", "Every beat" };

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
    static constexpr double dlyBeats[] = { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0 };
    // LFO cycle length in beats of each mod_rate entry.
    static constexpr double syncBeats[] = { 32.0, 16.0,  8.0,       4.0,       2.0,       1.0, 0.5,
                                            0.25, 0.125, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0, 1.5, 0.75 };
};

// Works for an enum whose last entry is count; the assertions and the clamp below both rely on it.
template <typename Enum> constexpr int entryCount() noexcept
{
    return (int) Enum::count;
}

// These compare sizes only. Swapping two names, or two beat lengths, still compiles but gives an
// entry the wrong text or length.
static_assert ((int) std::size (Choices::distModeNames) == entryCount<DistMode>());
static_assert ((int) std::size (Choices::shiftModeNames) == entryCount<ShiftMode>());
static_assert ((int) std::size (Choices::dlyModeNames) == entryCount<DelayMode>());
static_assert ((int) std::size (Choices::dlyTimeNames) == entryCount<DelayTime>());
static_assert ((int) std::size (Choices::dlyBeats) == entryCount<DelayTime>());
static_assert ((int) std::size (Choices::revTypeNames) == entryCount<ReverbType>());
static_assert ((int) std::size (Choices::compModeNames) == entryCount<CompMode>());
static_assert ((int) std::size (Choices::utilMSNames) == entryCount<MidSide>());
static_assert ((int) std::size (Choices::motionSourceNames) == entryCount<MotionSource>());
static_assert ((int) std::size (Choices::syncDivNames) == entryCount<SyncDiv>());
static_assert ((int) std::size (Choices::syncBeats) == entryCount<SyncDiv>());
static_assert ((int) std::size (Choices::motionTargetNames) == entryCount<MotionTarget>());
static_assert ((int) std::size (Choices::duckSourceNames) == entryCount<DuckSource>());

// A choice's plain value as its entry, truncated as hosts' choice values are
// read. A value outside the list stays outside it (a switch over the entries
// then does nothing for it).
template <typename Enum> constexpr Enum choiceEntry (float plainValue) noexcept
{
    // 2.9 gives entry 2 and -0.5 gives entry 0; one past the end gives count itself. The value
    // must be finite and fit an int, or the cast is undefined.
    return (Enum) (int) plainValue;
}

// The same, held inside the list: for values that index a table.
template <typename Enum> constexpr Enum clampedChoiceEntry (float plainValue) noexcept
{
    const int i = (int) plainValue;
    // For DelayTime, with 7 entries, 7.0 gives 6 (bar) and -1.0 gives 0 (sixteenth).
    return (Enum) (i < 0 ? 0 : (i >= entryCount<Enum>() ? entryCount<Enum>() - 1 : i));
}

} // namespace pv
