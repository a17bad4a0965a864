#pragma once

#include <cstddef>

namespace pv
{

// A real FFT of one power-of-two size with the spectrum in split form (real
// parts in one array, imaginary parts in another), so that multiplying
// spectra is a plain loop the compiler vectorises. Runs on FFTW in single
// precision; the plans are made once per size and kept for the process's
// life, so a transform costs no planning and no allocation. FFTW's
// interleaved transforms with a copy to or from split form are about twice as
// fast as its split ones from 512 to 4096 points on x86-64, so the
// transforms go through a caller's scratch array of scratchSize() floats.
//
// forSize and AlignedFloats run off the audio thread only (planning runs in
// FFTW's thread-safe mode, since the library is shared with the host). The
// transforms themselves are safe from any thread on any arrays from
// AlignedFloats.
class RealFft
{
public:
    // The transform of `size` points, planned on first use.
    static const RealFft& forSize (int size);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }
    int scratchSize() const noexcept { return 2 * bins(); }

    // size samples -> bins() complex values. Leaves `time` as it was.
    void forward (const float* time, float* re, float* im, float* scratch) const noexcept;
    // bins() complex values -> size samples, unscaled (a round trip multiplies
    // by size).
    void inverse (const float* re, const float* im, float* time, float* scratch) const noexcept;

private:
    explicit RealFft (int size);

    int n;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

// Floats aligned as FFTW's vector code wants them, zeroed; fixed size.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t count);
    ~AlignedFloats();
    AlignedFloats (AlignedFloats&& other) noexcept;
    AlignedFloats& operator= (AlignedFloats&& other) noexcept;
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    float* data() noexcept { return values; }
    const float* data() const noexcept { return values; }
    size_t size() const noexcept { return count; }
    void clear() noexcept;

private:
    float* values = nullptr;
    size_t count = 0;
};

} // namespace pv
