// Knobs registered without a centre stay linear, also where -1 (the "no
// centre" marker) happens to lie inside their range.
#include "Params/ParamDef.h"

#include <gtest/gtest.h>

TEST (RegistrySkew, RangesWithoutACentreStayLinearEvenWhenMinusOneIsInside)
{
    const auto& reg = pv::Registry::fxOnly();
    for (auto id : { "fxM_comp_thresh", "fxM_eq_low", "fxM_eq_mid", "fxM_eq_high", "fxM_util_gain", "input", "output",
                     "fxM_phas_fb", "fxM_util_pan", "mod_depth" })
    {
        const auto* d = reg.find (id);
        ASSERT_NE (d, nullptr) << id;
        EXPECT_EQ (d->range.skew, 1.0f) << id;
        EXPECT_NEAR (d->range.convertFrom0to1 (0.5f), 0.5f * (d->range.start + d->range.end), 1.0e-4f) << id;
    }
    // The threshold's default sits where a linear knob puts it.
    const auto* thresh = reg.find ("fxM_comp_thresh");
    EXPECT_NEAR (thresh->range.convertTo0to1 (-18.0f), 30.0f / 48.0f, 1.0e-6f);
}

TEST (RegistrySkew, ABuilderCentreOfMinusOneInsideTheRangeLeavesItLinear)
{
    pv::Registry r;
    pv::Reg b { &r, {} };
    b.f (0, "a", "A", "A", pv::ParamDef::Unit::none, -10.0f, 10.0f, 0.0f, "", -1.0f);
    b.f (4, "b", "B", "B", pv::ParamDef::Unit::none, -10.0f, 10.0f, 0.0f, "", -5.0f);
    EXPECT_EQ (r.defs[0].range.skew, 1.0f);
    EXPECT_NEAR (r.defs[1].range.convertFrom0to1 (0.5f), -5.0f, 1.0e-4f);
}
