/*
 * Opens plug-in bundles, finds their parameters, and reads or swaps the plug-in's own state inside
 * the blob a JUCE host saves. Loading goes from the bundle path through a scan by each registered
 * format to a live instance, whose disabled LV2 inputs are then enabled. The state functions try
 * the VST3 wrapper, bare binary XML and LV2 Turtle in that order, for writing as for reading.
 * Nothing is kept between calls; failures come back as empty, null or false results.
 */
#include "orlune-host/PluginHost.h"

namespace orlune
{

juce::Array<juce::PluginDescription> describeBundle (juce::AudioPluginFormatManager& formats,
                                                     const juce::String& bundlePath, juce::String& error)
{
    juce::Array<juce::PluginDescription> descriptions;
    const juce::File bundle (bundlePath);
    if (!bundle.exists())
    {
        error = "no such bundle: " + bundlePath;
        return descriptions;
    }
    for (auto* format : formats.getFormats())
    {
        if (!format->fileMightContainThisPluginType (bundle.getFullPathName()))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        // Only the first plug-in found counts, so the result holds at most one description per
        // format.
        if (!found.isEmpty())
            descriptions.add (*found[0]);
    }
    if (descriptions.isEmpty())
        error = "no VST3 or LV2 plug-in found in " + bundlePath;
    return descriptions;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& bundlePath, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    // Formats are tried in turn until one yields an instance. A failed attempt may leave its
    // message in error even when a later one succeeds, so callers judge by the pointer. With an
    // empty scan the loop is skipped and describeBundle's message stands.
    for (const auto& description : describeBundle (formats, bundlePath, error))
        if (auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error))
        {
            connectEveryBus (*instance);
            return instance;
        }
    return nullptr;
}

void connectEveryBus (juce::AudioPluginInstance& instance)
{
    // JUCE's LV2 host starts with optional buses disabled and then connects
    // their ports to null, which JUCE's LV2 wrapper reads from. Real LV2
    // hosts connect every port; so do we.
    if (instance.getPluginDescription().pluginFormatName != "LV2")
        return;
    // This is a copy, so the enabled inputs count only once setBusesLayout receives it.
    auto layout = instance.getBusesLayout();
    for (int b = 0; b < layout.inputBuses.size(); ++b)
        if (layout.inputBuses[b].isDisabled())
            layout.inputBuses.getReference (b) = instance.getBus (true, b)->getDefaultLayout();
    instance.setBusesLayout (layout);
}

void addShippedFormats (juce::AudioPluginFormatManager& formats)
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());
}

// Ids are tried on every parameter before any name, so an id match beats an equal name earlier in
// the list. The colon in the suffix test keeps "on" from matching an id that ends in
// ":fxM_dist_on".
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    // VST3 hosts see numeric ids (JUCE hashes ours), so the name serves too.
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == id || hosted->getParameterID() == vst3ParameterIdFor (id) ||
                hosted->getParameterID().endsWith (":" + id))
                return p;
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == id)
            return p;
    return nullptr;
}

juce::String vst3ParameterIdFor (const juce::String& declaredId)
{
    // JUCE's default (JUCE_USE_STUDIO_ONE_COMPATIBLE_PARAMETERS) keeps the hash positive.
    return juce::String (juce::VST3ClientExtensions::convertJuceParameterId (declaredId, true));
}

// Applies findParameter's three id tests in the other direction. The first fit in knownIds wins;
// an empty string means no fit, or a parameter without a host id.
juce::String declaredParameterId (const juce::AudioProcessorParameter& param, const juce::StringArray& knownIds)
{
    auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&param);
    if (hosted == nullptr)
        return {};
    const auto hostId = hosted->getParameterID();
    for (const auto& id : knownIds)
        if (hostId == id || hostId == vst3ParameterIdFor (id) || hostId.endsWith (":" + id))
            return id;
    return {};
}

namespace
{
const juce::String lv2StateKey = ":StateString>";

// The quoted base64 literal of the LV2 state, as [start, end) in the text.
juce::Range<int> lv2StateLiteral (const juce::String& turtle)
{
    const int key = turtle.indexOf (lv2StateKey);
    if (key < 0)
        return {};
    // For :StateString> "QUJD" with the key at 0, the quotes stand at 14 and 19, giving [15, 19).
    // Looking for a plain quote is enough, as base64 contains none.
    const int open = turtle.indexOfChar (key, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    if (close < 0)
        return {};
    return { open + 1, close };
}

bool isJuceBinaryXml (const juce::MemoryBlock& block)
{
    // The size test comes first so that the four-byte read, and the length field
    // replaceStateElement reads at offset 4, stay within the block.
    return block.getSize() > 8 && juce::ByteOrder::littleEndianInt (block.getData()) == 0x21324356u;
}
} // namespace

std::unique_ptr<juce::XmlElement> vst3HostState (const juce::MemoryBlock& hostState);

// JUCE's VST3 host keeps "VST3PluginState" (binary XML) with the plug-in
// component's state as base64 in "IComponent"; JUCE's VST3 wrapper puts its
// own private data after our binary XML there.
std::unique_ptr<juce::XmlElement> vst3HostState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    return xml != nullptr && xml->hasTagName ("VST3PluginState") ? std::move (xml) : nullptr;
}

juce::MemoryBlock pluginStateBytesOf (const juce::MemoryBlock& hostState)
{
    // The VST3 test must come first: that wrapper is binary XML too, and the next test would hand
    // back the whole host document instead of the bytes nested in it.
    if (auto vst3 = vst3HostState (hostState))
    {
        juce::MemoryBlock bytes;
        if (auto* component = vst3->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
        return bytes;
    }
    if (isJuceBinaryXml (hostState))
        return hostState;
    const auto turtle = hostState.toString();
    const auto literal = lv2StateLiteral (turtle);
    if (literal.isEmpty())
        return {};
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (turtle.substring (literal.getStart(), literal.getEnd()));
    return bytes;
}

std::unique_ptr<juce::XmlElement> stateElementOf (const juce::MemoryBlock& hostState)
{
    const auto bytes = pluginStateBytesOf (hostState);
    // The length field bounds the XML, so wrapper data behind it is not parsed; empty bytes give
    // null.
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

bool replaceStateElement (juce::MemoryBlock& hostState, const juce::XmlElement& element)
{
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (element, bytes);
    if (auto vst3 = vst3HostState (hostState))
    {
        auto* component = vst3->getChildByName ("IComponent");
        juce::MemoryBlock old;
        // These checks come before the blob is changed, so false leaves it as it was.
        if (component == nullptr || !old.fromBase64Encoding (component->getAllSubText()) || !isJuceBinaryXml (old))
            return false;
        // Keep whatever the wrapper stored after our own bytes.
        const auto ours = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (old.getData()) + 4) + 9;
        // The 9 covers a four-byte marker, a four-byte text length and a closing zero: a text of
        // 100 bytes ends at 109, so an old block of 150 hands on its last 41.
        if (ours < old.getSize())
            bytes.append (static_cast<const char*> (old.getData()) + ours, old.getSize() - ours);
        component->deleteAllTextElements();
        component->addTextElement (bytes.toBase64Encoding());
        hostState.reset();
        juce::AudioProcessor::copyXmlToBinary (*vst3, hostState);
        return true;
    }
    if (isJuceBinaryXml (hostState))
    {
        hostState = bytes;
        return true;
    }
    auto turtle = hostState.toString();
    const auto literal = lv2StateLiteral (turtle);
    if (literal.isEmpty())
        return false;
    turtle = turtle.replaceSection (literal.getStart(), literal.getLength(), bytes.toBase64Encoding());
    hostState.replaceAll (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    return true;
}

} // namespace orlune
