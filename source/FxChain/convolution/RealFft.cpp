#include "FxChain/convolution/RealFft.h"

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
// FFTW's planner is shared with everything else in the process that links
// the library (hosts do: Ardour plans its own transforms), so a lock of ours
// would not keep them apart; the library's own thread-safe mode does, once
// made before our first plan.
void makePlannerThreadSafe()
{
    static const bool done = []
    {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void) done;
}

// Guards our cache of plans, not the planner.
std::mutex& cacheLock()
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
    AlignedFloats time ((size_t) size), spectrum ((size_t) scratchSize());
    auto* complex = reinterpret_cast<fftwf_complex*> (spectrum.data());
    forwardPlan = fftwf_plan_dft_r2c_1d (size, time.data(), complex, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, complex, time.data(), FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::bad_alloc();
}

RealFft::~RealFft()
{
    fftwf_destroy_plan ((fftwf_plan) forwardPlan);
    fftwf_destroy_plan ((fftwf_plan) inversePlan);
}

const RealFft& RealFft::forSize (int size)
{
    makePlannerThreadSafe();
    const std::lock_guard<std::mutex> lock (cacheLock());
    // Never destroyed: the convolution's worker may still be building an
    // engine while the program's statics go.
    static auto& plans = *new std::map<int, std::unique_ptr<RealFft>>();
    auto& fft = plans[size];
    if (fft == nullptr)
        fft.reset (new RealFft (size));
    return *fft;
}

void RealFft::forward (const float* time, float* re, float* im, float* scratch) const noexcept
{
    fftwf_execute_dft_r2c ((fftwf_plan) forwardPlan, const_cast<float*> (time),
                           reinterpret_cast<fftwf_complex*> (scratch));
    const int count = bins();
    for (int k = 0; k < count; ++k)
    {
        re[k] = scratch[2 * k];
        im[k] = scratch[2 * k + 1];
    }
}

void RealFft::inverse (const float* re, const float* im, float* time, float* scratch) const noexcept
{
    const int count = bins();
    for (int k = 0; k < count; ++k)
    {
        scratch[2 * k] = re[k];
        scratch[2 * k + 1] = im[k];
    }
    // Out of place: the inverse real transform overwrites its input, here the
    // scratch.
    fftwf_execute_dft_c2r ((fftwf_plan) inversePlan, reinterpret_cast<fftwf_complex*> (scratch), time);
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
