#pragma once

#include "Params/ParamDef.h"

#include <optional>

namespace pv
{

// The text a producer reads for a parameter's plain value, as hosts and the
// knob's bubble show it: a unit and about three significant figures
// ("-6.0 dB", "440 Hz", "2.50 kHz", "120 ms", "4.0:1", "25%", "C"), a
// choice's or a switch's own text. Any thread.
juce::String valueText (const ParamDef& def, float plainValue);

// The plain value a typed text names, kept inside the range: the shown text,
// or a number with or without its unit ("-6", "2.5 kHz", "2500", "25%",
// "0.8 s", "4:1", "25L", "L"), a choice's text in any case or its index, a
// switch's "on"/"off". A bare number is in the unit the current value is shown
// in ("250" on a release showing "120 ms" is 250 ms, "1.5" on one showing
// "1.00 s" is 1.5 s), unless only the other unit puts it inside the range
// ("440" on a frequency showing "1.00 kHz" is 440 Hz). Without a current
// value, a bare number is in the parameter's own unit. Nothing when the text
// names no value. Any thread.
std::optional<float> valueFromText (const ParamDef& def, const juce::String& text,
                                    std::optional<float> current = std::nullopt);

} // namespace pv
