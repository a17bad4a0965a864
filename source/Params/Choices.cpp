#include "Params/Choices.h"

namespace pv
{

const juce::StringArray Choices::distModes { "Tube", "Overdrive", "Wavefold", "Bitcrush", "Rectify" };
const juce::StringArray Choices::shiftModes { "Shift Up", "Shift Down", "Bode Stereo" };
const juce::StringArray Choices::dlyModes { "Stereo", "Ping-Pong", "Tape" };
const juce::StringArray Choices::dlyTimes { "1/16", "1/8", "3/16", "1/4", "3/8", "1/2", "1 bar" };
const juce::StringArray Choices::revTypes { "Room", "Plate", "Hall", "Vast", "Convolution" };
const juce::StringArray Choices::compModes { "Single Band", "Multiband (OTT)" };
const juce::StringArray Choices::utilMS { "Stereo", "Mid Only", "Side Only", "Swap L/R" };
const juce::StringArray Choices::motionSources { "Off", "LFO (in time)", "Envelope (input level)", "Sidechain level" };
const juce::StringArray Choices::syncDivs { "8 bars", "4 bars", "2 bars", "1 bar", "1/2",    "1/4",   "1/8",
                                            "1/16",   "1/32",   "1/4 T",  "1/8 T", "1/16 T", "1/4 D", "1/8 D" };
const juce::StringArray Choices::motionTargets { "Distortion drive", "Shifter amount", "Chorus mix", "Phaser mix",
                                                 "Delay mix",        "Delay feedback", "Reverb mix", "Reverb size",
                                                 "EQ high",          "Stereo width",   "Low-pass",   "Volume" };
const juce::StringArray Choices::duckSources { "Sidechain input", "Every beat" };

} // namespace pv
