#pragma once

namespace pv
{

// Rational approximation of tanh: c(27 + c^2) / (27 + 9c^2) with c = v clamped to
// +-4.5, where the curve reaches about 1.016 and flattens. Cheap enough to run
// per sample and channel, and shared by the distortion and the tape delay.
inline float softClip (float v) noexcept
{
    const float c = v < -4.5f ? -4.5f : (v > 4.5f ? 4.5f : v);
    const float c2 = c * c;
    return c * (27.0f + c2) / (27.0f + 9.0f * c2);
}

} // namespace pv
