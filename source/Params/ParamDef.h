#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <map>
#include <vector>

namespace pv
{

// One parameter, described once: hosts, the processor's record, the editor's
// controls and the modules are all built from this.
struct ParamDef
{
    enum Kind
    {
        continuous = 0,
        toggle = 2,
        choice = 3
    };

    // What a continuous value measures: the unit its plain value is in, and so
    // how its text reads (see ParamText.h). Hosts get no unit label.
    enum class Unit
    {
        none,
        decibels,     // "-6.0 dB"
        hertz,        // "440 Hz", "2.50 kHz"
        milliseconds, // "10.0 ms", "1.00 s"
        seconds,      // plain value in seconds, read as "250 ms", "1.00 s"
        ratio,        // "4.0:1"
        percent,      // a fraction, read as "25%"
        pan           // -1 left to 1 right, read as "25L", "C", "25R"
    };

    juce::String id;
    juce::String name;
    juce::String label;
    juce::String help;
    int type = continuous;
    Unit unit = Unit::none;
    juce::NormalisableRange<float> range { 0.0f, 1.0f, 0.0f, 1.0f };
    float defaultValue = 0.0f;
    juce::StringArray choices;
    std::uint64_t offset = 0;

    bool isBipolar() const { return type == continuous && range.start < 0.0f && range.end > 0.0f; }
};

struct Registry
{
    std::vector<ParamDef> defs;
    std::map<juce::String, int> index;

    // Registry index of an id, or -1 when it is not registered.
    int indexOf (const juce::String& id) const
    {
        auto it = index.find (id);
        return it == index.end() ? -1 : it->second;
    }

    const ParamDef* find (const juce::String& id) const
    {
        const int i = indexOf (id);
        return i < 0 ? nullptr : &defs[(size_t) i];
    }

    // The id stem of each module's parameters ("dist_" for "fxM_dist_drive"),
    // in stage order: 0 Distortion to 8 Utility.
    static constexpr const char* moduleStems[] = { "dist_", "shift_", "chor_", "phas_", "dly_",
                                                   "rev_",  "eq_",    "comp_", "util_" };
    static constexpr const char* modulePrefix = "fxM_";

    // One module's definitions as its panel shows them: the switch, then its
    // drop-downs, then its knobs, each in registry order.
    std::vector<int> moduleParameters (int stage) const;
    // The definitions whose ids begin with prefix, in registry order.
    std::vector<int> parametersStartingWith (const juce::String& prefix) const;

    // The product's registry: built on first use, immutable afterwards.
    static const Registry& fxOnly();
};

// Builder: appends definitions, putting idPrefix in front of every id.
struct Reg
{
    Registry* reg = nullptr;
    juce::String idPrefix;

    ParamDef& add (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
                   const juce::String& help);

    float b (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
             bool defaultOn, const juce::String& help);

    float c (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
             const juce::StringArray& choices, int defaultIndex, const juce::String& help);

    float f (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
             ParamDef::Unit unit, float min, float max, float defaultValue, const juce::String& help,
             float centre = -1.0f);
};

// The 51 effect-module parameters, in record order.
void addFx (Reg& r);

// One host parameter per definition, in registry order, no groups.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (const Registry& registry);

} // namespace pv
