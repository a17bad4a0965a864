// orlune-docs: the manual's knob tables, printed from the parameter registry
// so that names, ranges and defaults in the manual never drift from the code.
//
//   orlune-docs                    every table, each inside its markers
//   orlune-docs --update FILE      rewrites the tables inside FILE's markers
//   orlune-docs --check FILE       exit 1 when a table in FILE is out of date
//
// A table sits between "<!-- orlune-docs:GROUP -->" and "<!-- /orlune-docs -->"
// in the manual; GROUP is one of the names below. Everything else in the file
// is prose and is left alone.
#include "FxPlugin/PluginProcessor.h"
#include "Params/ParamText.h"
#include "common/Arguments.h"

#include <cmath>
#include <iostream>

namespace
{
struct Group
{
    const char* name;      // marker name
    juce::StringArray ids; // registry ids, in registry order
};

// The groups the manual describes, each a run of registry ids by prefix.
std::vector<Group> groups (const pv::Registry& reg)
{
    const std::vector<std::pair<const char*, juce::StringArray>> prefixes {
        { "distortion", { "fxM_dist_" } }, { "shifter", { "fxM_shift_" } },
        { "chorus", { "fxM_chor_" } },     { "phaser", { "fxM_phas_" } },
        { "delay", { "fxM_dly_" } },       { "reverb", { "fxM_rev_" } },
        { "eq", { "fxM_eq_" } },           { "compressor", { "fxM_comp_" } },
        { "utility", { "fxM_util_" } },    { "levels", { "input", "output" } },
        { "motion", { "mod_" } },          { "duck", { "duck_" } },
    };
    std::vector<Group> out;
    for (const auto& [name, starts] : prefixes)
    {
        Group g { name, {} };
        for (const auto& d : reg.defs)
            for (const auto& s : starts)
                if (d.id.startsWith (s))
                    g.ids.add (d.id);
        out.push_back (g);
    }
    return out;
}

juce::String escape (juce::String s)
{
    return s.replace ("|", "\\|");
}

// Values read as hosts and the knob bubble show them.
juce::String rangeText (const pv::ParamDef& d)
{
    if (d.type == pv::ParamDef::toggle)
        return "off / on";
    if (d.type == pv::ParamDef::choice)
        return d.choices.joinIntoString (", ");
    auto text = pv::valueText (d, d.range.start) + " to " + pv::valueText (d, d.range.end);
    if (std::abs (d.range.skew - 1.0f) > 1e-6f)
        text << " (" << pv::valueText (d, d.range.convertFrom0to1 (0.5f)) << " at the middle of the knob)";
    return text;
}

juce::String defaultText (const pv::ParamDef& d, float v)
{
    if (d.type == pv::ParamDef::toggle)
        return v > 0.5f ? "on" : "off";
    return pv::valueText (d, v);
}

juce::String table (const Group& g, const pv::Registry& reg, PulsanvexFxProcessor& fresh)
{
    juce::String s;
    s << "| Control | Name in your host | Id | Range | Default | What it does |\n";
    s << "|---|---|---|---|---|---|\n";
    for (const auto& id : g.ids)
    {
        const auto& d = *reg.find (id);
        auto def = defaultText (d, d.defaultValue);
        // What a new instance starts with, when the constructor changes it
        // (not merely by the float rounding of a skewed range).
        if (auto* raw = fresh.apvts.getRawParameterValue (id))
            if (const auto start = defaultText (d, raw->load()); start != def)
                def = start + " in a new instance (a VST3 host's reset gives " + def + ")";
        s << "| " << escape (d.label) << " | " << escape (d.name) << " | `" << d.id << "` | " << escape (rangeText (d))
          << " | " << escape (def) << " | " << escape (d.help) << " |\n";
    }
    return s;
}

juce::String openMarker (const Group& g)
{
    return "<!-- orlune-docs:" + juce::String (g.name) + " -->";
}
const juce::String closeMarker = "<!-- /orlune-docs -->";

// The file with every table replaced by the generated one; `missing` gets the
// groups whose markers are absent.
juce::String spliced (const juce::String& text, const std::vector<Group>& gs, const pv::Registry& reg,
                      PulsanvexFxProcessor& fresh, juce::StringArray& missing)
{
    auto out = text;
    for (const auto& g : gs)
    {
        const auto open = openMarker (g);
        const int a = out.indexOf (open);
        const int b = a < 0 ? -1 : out.indexOf (a, closeMarker);
        if (a < 0 || b < 0)
        {
            missing.add (g.name);
            continue;
        }
        out = out.substring (0, a) + open + "\n" + table (g, reg, fresh) + out.substring (b);
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& reg = pv::Registry::fxOnly();
    PulsanvexFxProcessor fresh;
    const auto gs = groups (reg);

    orlune::Arguments args (argc, argv);
    const juce::String mode = args.next();
    if (mode.isEmpty())
    {
        for (const auto& g : gs)
            std::cout << openMarker (g) << "\n" << table (g, reg, fresh) << closeMarker << "\n\n";
        return 0;
    }
    if ((mode != "--check" && mode != "--update") || args.size() != 2)
    {
        std::cerr << "usage: orlune-docs [--check FILE | --update FILE]\n";
        return 2;
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args.next());
    if (!file.existsAsFile())
    {
        std::cerr << "orlune-docs: no file " << file.getFullPathName() << "\n";
        return 2;
    }
    const auto text = file.loadFileAsString();
    juce::StringArray missing;
    const auto updated = spliced (text, gs, reg, fresh, missing);
    if (!missing.isEmpty())
    {
        std::cerr << "orlune-docs: " << file.getFileName()
                  << " has no table markers for: " << missing.joinIntoString (", ") << "\n";
        return 1;
    }
    if (mode == "--update")
    {
        if (updated != text && !file.replaceWithText (updated, false, false, "\n"))
        {
            std::cerr << "orlune-docs: cannot write " << file.getFullPathName() << "\n";
            return 2;
        }
        return 0;
    }
    if (updated != text)
    {
        juce::StringArray want, have;
        want.addLines (updated);
        have.addLines (text);
        for (int i = 0; i < juce::jmax (want.size(), have.size()); ++i)
            if (want[i] != have[i])
            {
                std::cerr << file.getFileName() << ":" << (i + 1) << ": the knob tables are out of date\n"
                          << "  in the file: " << have[i] << "\n  generated:   " << want[i] << "\n"
                          << "Run: build/tools/orlune-docs --update docs/manual.md\n";
                break;
            }
        return 1;
    }
    std::cout << "orlune-docs: the knob tables in " << file.getFileName() << " match the registry\n";
    return 0;
}
