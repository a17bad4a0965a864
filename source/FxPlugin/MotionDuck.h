#pragma once

#include "Params/ParamRecord.h"

namespace pv
{

// Motion and Duck run inside block processing on the audio thread; their two
// envelopes belong to the processor and are only zeroed at construction.

struct ModulationCoefficients
{
    float motionDecay = 1.0f; // per nominal slice: falls with a 0.12 s time constant
    float duckRelease = 1.0f; // per sample: falls by e in duck_rel seconds (at least 0.03 s)
};

ModulationCoefficients blockCoefficients (const ParamRecord& rec, int sliceLength, double sampleRate) noexcept;

struct SliceContext
{
    float inputLevel = 0.0f;     // peak of both channels after input gain
    float sidechainLevel = 0.0f; // peak of all sidechain channels, 0 without one
    bool hasSidechain = false;
    double sliceBeat = 0.0;
    double beatsPerSample = 0.0;
};

// Changes one field of the slice's copy (never a parameter) and returns the
// output factor m: 1 unless the target is Volume.
float applyMotion (const ParamRecord& rec, FxP& slice, float& motionEnv, float motionDecay,
                   const SliceContext& ctx) noexcept;

// Duck's gain factor for sample i of the slice; advances duckEnv. Only called
// while Duck is on, so the envelope is frozen while it is off.
float duckStep (const ParamRecord& rec, float& duckEnv, float duckRelease, const SliceContext& ctx, int i) noexcept;

} // namespace pv
