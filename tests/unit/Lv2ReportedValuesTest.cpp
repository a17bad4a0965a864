// What an LV2 host holds for each parameter once the plug-in has run: every
// parameter is a control port, which the host owns. A new instance (Delay and
// Reverb switched on by its constructor) must reach the host as it is through
// the ports' defaults, and a rack the host set and saved must come back from
// the saved state, every parameter of it.
#include "FxPlugin/PluginProcessor.h"
#include "support/Artefacts.h"
#include "support/Process.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>

using namespace orlune::test;

namespace
{

// name -> normalised value, from orlune-host's --values lines.
std::map<juce::String, float> parseValues (const juce::String& output)
{
    std::map<juce::String, float> values;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.containsChar ('\t') && !line.startsWith ("loaded:"))
            values[line.upToFirstOccurrenceOf ("\t", false, false)] =
                line.fromFirstOccurrenceOf ("\t", false, false).getFloatValue();
    return values;
}

// JUCE's LV2 host normalises a control port linearly over its declared
// range, whatever skew the plug-in's own parameter has.
std::map<juce::String, float> expectedHostValues (PulsanvexFxProcessor& proc)
{
    std::map<juce::String, float> values;
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& range = ranged->getNormalisableRange();
            const float plain = ranged->convertFrom0to1 (ranged->getValue());
            values[p->getName (64)] = (plain - range.start) / (range.end - range.start);
        }
    return values;
}

struct HostRun
{
    juce::File home = makeTempFolder ("orlune-lv2-values");
    ~HostRun() { home.deleteRecursively(); }

    // A home of its own: nothing of the user's takes part.
    ProcessResult run (const juce::String& arguments) const
    {
        return runCommand ("HOME=" + shellQuote (home.getFullPathName()) + " " + shellQuote (artefacts::hostBin) + " " +
                           shellQuote (juce::String (artefacts::lv2Dir) + "/OrluneFX.lv2") + " " + arguments);
    }
};

void expectHostHolds (const std::map<juce::String, float>& expected, const std::map<juce::String, float>& host)
{
    ASSERT_EQ (expected.size(), pv::Registry::fxOnly().defs.size());
    for (const auto& [name, value] : expected)
    {
        const auto it = host.find (name);
        ASSERT_NE (it, host.end()) << name << " is not among the host's parameters";
        EXPECT_NEAR (it->second, value, 1.0e-4f) << name;
    }
}

} // namespace

TEST (Lv2ReportedValues, ANewInstanceReachesTheHostWithEveryValueItHas)
{
    ORLUNE_SKIP_WITHOUT (hostBin);
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    HostRun host;
    const auto r = host.run ("--run --values");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto values = parseValues (r.output);

    PulsanvexFxProcessor fresh;
    expectHostHolds (expectedHostValues (fresh), values);
    EXPECT_FLOAT_EQ (values.at ("Delay On"), 1.0f);
    EXPECT_FLOAT_EQ (values.at ("Reverb On"), 1.0f);
}

TEST (Lv2ReportedValues, ARestoredRackReachesTheHostWithEveryValue)
{
    ORLUNE_SKIP_WITHOUT (hostBin);
    ORLUNE_SKIP_WITHOUT (lv2Dir);
    HostRun host;
    const auto state = host.home.getChildFile ("rack.state");
    const auto saved = host.run ("--run --set 'Delay On=Off' --set Output=-6 --set 'Chorus On=On' --run --save-state " +
                                 shellQuote (state.getFullPathName()));
    ASSERT_EQ (saved.exitCode, 0) << saved.output;

    // A new instance restores it: Reverb stays on as the constructor left it,
    // the rest moves, and the host must hold both kinds.
    const auto r = host.run ("--state " + shellQuote (state.getFullPathName()) + " --run --values");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto values = parseValues (r.output);

    PulsanvexFxProcessor expected;
    for (auto [id, plain] : { std::pair { "fxM_dly_on", 0.0f }, { "output", -6.0f }, { "fxM_chor_on", 1.0f } })
    {
        auto* p = expected.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    expectHostHolds (expectedHostValues (expected), values);
    EXPECT_FLOAT_EQ (values.at ("Delay On"), 0.0f);
    EXPECT_FLOAT_EQ (values.at ("Reverb On"), 1.0f);
    EXPECT_FLOAT_EQ (values.at ("Chorus On"), 1.0f);
}
