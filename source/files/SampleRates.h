#pragma once

namespace pv
{

// The sample rates of the audio files the plug-in and its tools read:
// impulse responses and renders' inputs. The modules are tested across it.
inline constexpr double lowestSampleRate = 8000.0, highestSampleRate = 768000.0;

} // namespace pv
