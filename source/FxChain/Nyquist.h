#pragma once

#include <algorithm>

namespace pv
{

// A filter designed for a frequency at or above half the sample rate folds
// back (a biquad's poles leave the unit circle; at 8 kHz an "8 kHz" shelf is a
// broadband gain). Every designed frequency is kept under 45 % of the rate,
// where the bilinear designs still behave.
inline float belowNyquist (float hz, double sampleRate) noexcept
{
    return std::min (hz, (float) (0.45 * sampleRate));
}

} // namespace pv
