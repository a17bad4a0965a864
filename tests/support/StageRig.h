#pragma once

// A chain driven one stage at a time, as the processor drives it, for the
// module tests of the reverb, EQ, compressor and utility.

#include "FxChain/FxChain.h"
#include "Params/ParamRecord.h"
#include "support/StageRun.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace orlune::test
{

struct StereoSignal
{
    std::vector<float> l, r;

    StereoSignal() = default;
    StereoSignal (std::vector<float> left, std::vector<float> right) : l (std::move (left)), r (std::move (right)) {}
    explicit StereoSignal (const std::vector<float>& both) : l (both), r (both) {}
    int size() const { return (int) l.size(); }
};

struct StageRig
{
    std::unique_ptr<pv::FxChain> chain = std::make_unique<pv::FxChain>();
    pv::FxP p = pv::defaultFxP();

    // With the built-in hall loaded first, as the processor's constructor does.
    explicit StageRig (double sampleRate = 48000.0, int blockSize = 512, bool withBuiltInHall = false)
    {
        if (withBuiltInHall)
            chain->loadBuiltInHall();
        chain->prepare (sampleRate, blockSize);
    }

    // Runs one stage over the whole signal in calls of `block` samples.
    void run (int stage, StereoSignal& s, int block = 512) { runStage (*chain, stage, s.l, s.r, p, 128.0, block); }

    StereoSignal processed (int stage, StereoSignal s, int block = 512)
    {
        run (stage, s, block);
        return s;
    }
};

} // namespace orlune::test
