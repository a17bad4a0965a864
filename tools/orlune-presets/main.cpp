// orlune-presets: the factory racks of presets/factory-racks.txt as chain
// files, LV2 presets inside the plug-in's bundle and VST3 preset files. Run by
// the build after the bundles are linked; every preset is the state of the
// real processor with the rack's settings.
//
//   orlune-presets TABLE --chains DIR [--lv2 BUNDLE] [--vst3 DIR] [--list]
//   orlune-presets TABLE --plot-data DIR    the manual's picture of the racks
#include "orlune-presets/FactoryRacks.h"
#include "orlune-presets/PresetFiles.h"
#include "orlune-presets/RackPlots.h"

#include "common/Arguments.h"

#include <iostream>
#include <stdexcept>

namespace
{
struct Options
{
    juce::File table, chains, lv2Bundle, vst3Folder, plotData;
    bool list = false;
};

Options parse (orlune::Arguments args)
{
    Options o;
    const auto here = juce::File::getCurrentWorkingDirectory();
    while (args.more())
    {
        if (args.take ("--chains"))
            o.chains = here.getChildFile (args.value());
        else if (args.take ("--lv2"))
            o.lv2Bundle = here.getChildFile (args.value());
        else if (args.take ("--vst3"))
            o.vst3Folder = here.getChildFile (args.value());
        else if (args.take ("--plot-data"))
            o.plotData = here.getChildFile (args.value());
        else if (args.take ("--list"))
            o.list = true;
        else if (const auto a = args.next(); a.startsWith ("-") || o.table != juce::File())
            throw std::runtime_error (("unknown argument " + a).toStdString());
        else
            o.table = here.getChildFile (a);
    }
    if (o.table == juce::File())
        throw std::runtime_error (
            "usage: orlune-presets TABLE --chains DIR [--lv2 BUNDLE] [--vst3 DIR] [--list] | --plot-data DIR");
    return o;
}

orlune::PresetState makePreset (const orlune::FactoryRack& rack)
{
    PulsanvexFxProcessor proc;
    orlune::applyRack (proc, rack);
    orlune::PresetState preset { rack.name, rack.slug(), rack.purpose, {}, {} };
    proc.getStateInformation (preset.state);
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            preset.portValues.push_back ({ ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()) });
    return preset;
}

void writeChainFile (const juce::File& file, const orlune::PresetState& preset)
{
    PulsanvexFxProcessor proc;
    proc.setStateInformation (preset.state.getData(), (int) preset.state.getSize());
    juce::String why = "cannot create the folder";
    if (!file.getParentDirectory().createDirectory() || !proc.saveChainFile (file, &why))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString() + ": " + why.toStdString() +
                                  "; nothing was replaced");
}

// Files of ours in `folder` that the table no longer names; removed only once
// every new one is written, so a failed write leaves the old set whole.
void removeStale (const juce::File& folder, const juce::String& pattern, const juce::StringArray& written)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (!written.contains (f.getFileName()))
            f.deleteFile();
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        const auto opts = parse (orlune::Arguments (argc, argv));
        const auto racks = orlune::readFactoryRacks (opts.table);
        if (opts.list)
        {
            for (const auto& r : racks)
                std::cout << r.name << "\t" << r.slug() << "\t" << r.purpose << "\n";
            return 0;
        }

        if (opts.plotData != juce::File())
        {
            orlune::writeRackPlotData (opts.plotData, racks);
            return 0;
        }

        std::vector<orlune::PresetState> presets;
        for (const auto& r : racks)
            presets.push_back (makePreset (r));

        if (opts.chains != juce::File())
        {
            // Only our own files are replaced: a stale rack of an older table goes too.
            juce::StringArray written;
            for (const auto& p : presets)
            {
                writeChainFile (opts.chains.getChildFile (p.name + ".pvchain"), p);
                written.add (p.name + ".pvchain");
            }
            removeStale (opts.chains, "*.pvchain", written);
        }
        if (opts.lv2Bundle != juce::File())
            orlune::writeLv2Presets (opts.lv2Bundle, JucePlugin_LV2URI, presets);
        if (opts.vst3Folder != juce::File())
        {
            const auto classId = orlune::vst3ComponentClassId();
            juce::StringArray written;
            for (const auto& p : presets)
            {
                orlune::writeVstPreset (opts.vst3Folder.getChildFile (p.name + ".vstpreset"), classId, p);
                written.add (p.name + ".vstpreset");
            }
            removeStale (opts.vst3Folder, "*.vstpreset", written);
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "orlune-presets: error: " << e.what() << "\n";
        return 1;
    }
}
