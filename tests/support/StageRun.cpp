/*
 * Feeds whole signals through one chain stage in place, piece by piece, and makes impulses to feed
 * it.
 */
#include "support/StageRun.h"

#include <algorithm>
#include <optional>

namespace orlune::test
{

void runStage (pv::FxChain& chain, int stage, std::vector<float>& left, std::vector<float>& right, const pv::FxP& p,
               double bpm, int callSize, Denormals denormals)
{
    // Being optional, the guard can be set up conditionally and still last until the function
    // returns.
    std::optional<juce::ScopedNoDenormals> flushing;
    if (denormals == Denormals::flushed)
        flushing.emplace();
    const int total = (int) std::min (left.size(), right.size());
    for (int start = 0; start < total; start += callSize)
    {
        // The last call takes the rest: 1300 samples at 512 run as 512, 512 and 276.
        const int n = std::min (callSize, total - start);
        chain.processStage (stage, left.data() + start, right.data() + start, n, p, bpm);
    }
}

std::vector<float> impulse (int length, int at, float height)
{
    std::vector<float> x ((size_t) length, 0.0f);
    if (at >= 0 && at < length)
        x[(size_t) at] = height;
    return x;
}

} // namespace orlune::test
