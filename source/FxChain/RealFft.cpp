#include "FxChain/RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace pv
{

namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

RealFft::RealFft (int size) : n (size)
{
    // Planned on scratch arrays from fftwf_malloc: every array later handed to
    // the transforms comes from the same allocator at offsets that keep its
    // alignment, as FFTW's new-array execution requires. FFTW_ESTIMATE picks
    // the plan from the size alone, so every run of the program computes with
    // the same plan and gives the same samples.
    AlignedFloats time ((size_t) size), re ((size_t) bins()), im ((size_t) bins());
    fftwf_iodim dim { size, 1, 1 };
    forwardPlan = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, time.data(), re.data(), im.data(), FFTW_ESTIMATE);
    inversePlan = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, re.data(), im.data(), time.data(), FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::bad_alloc();
}

const RealFft& RealFft::forSize (int size)
{
    const std::lock_guard<std::mutex> lock (plannerLock());
    static std::map<int, std::unique_ptr<RealFft>> plans;
    auto& fft = plans[size];
    if (fft == nullptr)
        fft.reset (new RealFft (size));
    return *fft;
}

void RealFft::forward (const float* time, float* re, float* im) const noexcept
{
    fftwf_execute_split_dft_r2c ((fftwf_plan) forwardPlan, const_cast<float*> (time), re, im);
}

void RealFft::inverse (float* re, float* im, float* time) const noexcept
{
    fftwf_execute_split_dft_c2r ((fftwf_plan) inversePlan, re, im, time);
}

AlignedFloats::AlignedFloats (size_t n) : count (n)
{
    values = static_cast<float*> (fftwf_malloc (sizeof (float) * (n > 0 ? n : 1)));
    if (values == nullptr)
        throw std::bad_alloc();
    clear();
}

AlignedFloats::~AlignedFloats()
{
    fftwf_free (values);
}

AlignedFloats::AlignedFloats (AlignedFloats&& other) noexcept : values (other.values), count (other.count)
{
    other.values = nullptr;
    other.count = 0;
}

AlignedFloats& AlignedFloats::operator= (AlignedFloats&& other) noexcept
{
    if (this != &other)
    {
        fftwf_free (values);
        values = other.values;
        count = other.count;
        other.values = nullptr;
        other.count = 0;
    }
    return *this;
}

void AlignedFloats::clear() noexcept
{
    if (values != nullptr)
        std::memset (values, 0, sizeof (float) * count);
}

} // namespace pv
