#pragma once

#include <juce_core/juce_core.h>

namespace orlune::test
{

// JUCE's base64 of a new instance's state with Delay and Reverb switched off
// and the output at -6 dB: a rack whose output is the input times 0.501, as
// hosts restore it (LV2 presets, jalv state folders).
juce::String neutralRackStateBase64();

} // namespace orlune::test
