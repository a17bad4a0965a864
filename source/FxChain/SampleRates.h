#pragma once

namespace pv
{

// The sample rates the plug-in's tools and its impulse-response reader take;
// the modules are tested across it.
inline constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

} // namespace pv
