// What text from outside costs the message thread at the readers' limits: a
// restore and the next save of the widest and the slowest state that is still
// taken, and the refusal of one far past the limits. Each should stay well
// under a second on any machine (a restore of the 61-parameter state is the
// baseline, BM_restoreAndSave/real).
#include "FxPlugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
juce::MemoryBlock hostState (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string realState()
{
    PulsanvexFxProcessor p;
    return p.stateXml()->toString().toStdString();
}

std::string manyAttributes (int count)
{
    std::string s = "<PARAMS";
    for (int i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"1\"";
    return s + "/>";
}

std::string manyElements (int count)
{
    std::string s = "<PARAMS>";
    for (int i = 0; i < count; ++i)
        s += "<PARAM id=\"x" + std::to_string (i) + "\" value=\"1\"/>";
    return s + "</PARAMS>";
}

// An attribute of entities up to the size cap: the parser appends them one
// character at a time, the slowest text it takes per byte.
std::string entityAttribute()
{
    std::string s = "<PARAMS x=\"";
    while (s.size() < 500 * 1024)
        s += "&amp;";
    return s + "\"/>";
}

std::string deep (int levels)
{
    std::string s = "<PARAMS>";
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s + "</PARAMS>";
}

void restoreAndSave (benchmark::State& state, const std::string& text)
{
    PulsanvexFxProcessor p;
    p.history.stopTimer();
    const auto block = hostState (text);
    for (auto _ : state)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getSize());
    }
}

BENCHMARK_CAPTURE (restoreAndSave, real, realState())->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, attributes_8191, manyAttributes (8191))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, elements_4095, manyElements (4095))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, entity_attribute_500KB, entityAttribute())->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, refused_40000_levels, deep (40000))->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, refused_100000_attributes, manyAttributes (100000))->Unit (benchmark::kMillisecond);
} // namespace
