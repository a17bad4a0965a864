#include "orlune-presets/PresetFiles.h"

#include "files/WholeFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace orlune
{

namespace
{
// Marks the part of manifest.ttl that this tool owns.
const juce::String sectionStart = "# Factory presets (tools/orlune-presets)";

void writeOrThrow (const juce::File& file, const void* data, size_t size)
{
    juce::String why = "cannot create the folder";
    if (!file.getParentDirectory().createDirectory() || !pv::writeWholeFile (file, data, size, &why))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString() + ": " + why.toStdString() +
                                  "; nothing was replaced");
}

void writeOrThrow (const juce::File& file, const juce::String& text)
{
    writeOrThrow (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String turtleString (const juce::String& s)
{
    return "\"" + s.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String presetUri (const juce::String& pluginUri, const PresetState& p)
{
    return pluginUri + ":factory-" + p.slug;
}
} // namespace

void writeLv2Presets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<PresetState>& presets)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (!manifest.existsAsFile())
        throw std::runtime_error ("no manifest.ttl in " + bundle.getFullPathName().toStdString());
    auto text = manifest.loadFileAsString();
    if (const int at = text.indexOf (sectionStart); at >= 0)
        text = text.substring (0, at);
    // JUCE lists the plug-in's one program as a preset; it has no name and
    // holds nothing, so hosts would show an empty entry above the racks.
    for (int i = 1;; ++i)
    {
        const auto start = text.indexOf ("<" + pluginUri + ":preset" + juce::String (i) + ">");
        if (start < 0)
            break;
        const auto end = text.indexOf (start, "] .\n");
        if (end < 0)
            break;
        text = text.substring (0, start) + text.substring (end + 4).trimStart();
    }
    text = text.trimEnd() + "\n\n" + sectionStart + "\n";
    // JUCE's wrapper keeps the whole state in this one property; declared
    // here, so that validators know it.
    text << "\n<" << pluginUri << ":StateString>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
         << "\trdfs:label \"Orlune FX state\" ;\n\trdfs:comment \"The plug-in's whole setting, as JUCE's LV2 wrapper "
         << "stores it.\" ;\n\trdfs:range <http://lv2plug.in/ns/ext/atom#String> .\n";

    // The whole preset, state included, stands in the manifest: jalv's
    // console ("preset URI") reads only what the manifest says about a
    // preset and would restore it empty from a file of its own.
    for (const auto& p : presets)
    {
        text << "\n<" << presetUri (pluginUri, p) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << pluginUri
             << "> ;\n\trdfs:label " << turtleString (p.name) << " ;\n\trdfs:comment " << turtleString (p.purpose)
             << " ;\n";
        for (const auto& [symbol, value] : p.portValues)
            text << "\tlv2:port [ lv2:symbol " << turtleString (symbol) << " ; pset:value "
                 << juce::String (value, 9, false) << " ] ;\n";
        text << "\tstate:state [\n\t\t<" << pluginUri << ":StateString> " << turtleString (p.state.toBase64Encoding())
             << "\n\t] .\n";
    }
    writeOrThrow (manifest, text);
}

void writeVstPreset (const juce::File& file, const juce::String& componentClassId, const PresetState& preset)
{
    // Layout (Steinberg's preset format, little-endian): "VST3", version 1,
    // the class id as 32 ASCII characters, the offset of the chunk list; then
    // the chunks' data; then the list: "List", the entry count, and per entry
    // its id, offset and size.
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    if (componentClassId.length() != 32)
        throw std::runtime_error ("a VST3 class id has 32 hex digits");
    out.write (componentClassId.toRawUTF8(), 32);
    const auto stateSize = (juce::int64) preset.state.getSize();
    out.writeInt64 (headerSize + stateSize);
    out.write (preset.state.getData(), preset.state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 (stateSize);

    writeOrThrow (file, out.getData(), out.getDataSize());
}

juce::String vst3ComponentClassId()
{
    const auto id = juce::VST3ClientExtensions::convertJucePluginId (
        JucePlugin_ManufacturerCode, JucePlugin_PluginCode, juce::VST3ClientExtensions::InterfaceType::component);
    juce::String hex;
    for (auto b : id)
        hex << juce::String::toHexString ((int) b).paddedLeft ('0', 2);
    return hex.toUpperCase();
}

} // namespace orlune
