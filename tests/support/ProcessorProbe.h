#pragma once

#include "FxPlugin/PluginProcessor.h"

#include <mutex>

// What the processor keeps private that tests observe: the audio thread's
// state between blocks (the slicing, the beat clock, Motion's and Duck's
// envelopes) and the impulse-response lock a test holds to show the audio
// thread never takes it.
struct PulsanvexFxProcessorProbe
{
    using P = PulsanvexFxProcessor;
    static std::mutex& irLock (P& p) { return p.irLock; }
    static const pv::ParamRecord& params (const P& p) { return p.params; }
    static int maxSlice (const P& p) { return p.maxSlice; }
    static double& beatClock (P& p) { return p.beatClock; }
    static float& motionEnv (P& p) { return p.motionEnv; }
    static float duckEnv (const P& p) { return p.duckEnv; }
    static int lastSliceCount (const P& p) { return p.lastSliceCount; }
    static int lastSliceLength (const P& p) { return p.lastSliceLength; }
};
