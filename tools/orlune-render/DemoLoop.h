#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace orlune
{

// An 8-bar loop at 128 BPM made from nothing but arithmetic: a kick on every
// beat, off-beat hats and a minor chord stab, so a new user can hear the rack
// without any sample files.
juce::AudioBuffer<float> makeDemoLoop (double sampleRate);

constexpr double demoTempo = 128.0;

} // namespace orlune
