// The factory racks' VST3 preset files as a VST3 host reads them: Steinberg's
// layout, the class id of the component the bundle declares, and a component
// state that restores the same rack as the rack's chain file.
#include "FxPlugin/PluginProcessor.h"
#include "support/Artefacts.h"

#include <gtest/gtest.h>

namespace
{
#if defined(ORLUNE_FACTORY_VST3) && defined(ORLUNE_FACTORY_CHAINS)
const juce::File vst3Presets (ORLUNE_FACTORY_VST3);
const juce::File chains (ORLUNE_FACTORY_CHAINS);
#else
const juce::File vst3Presets, chains;
#endif

juce::int64 readInt64 (const juce::MemoryBlock& b, size_t at)
{
    juce::int64 v = 0;
    if (at + 8 <= b.getSize())
        std::memcpy (&v, static_cast<const char*> (b.getData()) + at, 8);
    return juce::ByteOrder::swapIfBigEndian (v);
}

juce::String text (const juce::MemoryBlock& b, size_t at, size_t n)
{
    return at + n <= b.getSize() ? juce::String (static_cast<const char*> (b.getData()) + at, n) : juce::String();
}

// The audio module class of the built bundle's moduleinfo.json.
juce::String componentClassId()
{
    const auto info = juce::JSON::parse (juce::File (orlune::test::artefacts::vst3Bundle)
                                             .getChildFile ("Contents/Resources/moduleinfo.json")
                                             .loadFileAsString());
    if (auto* classes = info["Classes"].getArray())
        for (const auto& c : *classes)
            if (c["Category"].toString() == "Audio Module Class")
                return c["CID"].toString();
    return {};
}
} // namespace

TEST (VstPresets, EachHoldsItsRackForTheBundlesComponent)
{
    ORLUNE_SKIP_WITHOUT (vst3Bundle);
    if (vst3Presets == juce::File())
        GTEST_SKIP() << "this build makes no factory racks";
    const auto classId = componentClassId();
    ASSERT_EQ (classId.length(), 32);
    const auto files = vst3Presets.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    ASSERT_EQ (files.size(), chains.findChildFiles (juce::File::findFiles, false, "*.pvchain").size());
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        juce::MemoryBlock b;
        ASSERT_TRUE (f.loadFileAsData (b));
        // Header: "VST3", version 1, class id, offset of the chunk list.
        ASSERT_GT (b.getSize(), 48u);
        EXPECT_EQ (text (b, 0, 4), "VST3");
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + 4), 1u);
        EXPECT_EQ (text (b, 8, 32), classId);
        const auto list = (size_t) readInt64 (b, 40);
        ASSERT_EQ (text (b, list, 4), "List");
        ASSERT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + list + 4), 1u);
        EXPECT_EQ (text (b, list + 8, 4), "Comp");
        const auto offset = (size_t) readInt64 (b, list + 12), size = (size_t) readInt64 (b, list + 20);
        ASSERT_LE (offset + size, list);

        // The component state restores what the chain file of the same name holds.
        PulsanvexFxProcessor fromPreset, fromChain;
        fromPreset.setStateInformation (static_cast<const char*> (b.getData()) + offset, (int) size);
        ASSERT_TRUE (fromChain.loadChainFile (chains.getChildFile (f.getFileNameWithoutExtension() + ".pvchain")));
        EXPECT_EQ (fromPreset.stateXml()->toString(), fromChain.stateXml()->toString());
        auto fresh = PulsanvexFxProcessor().stateXml()->toString();
        EXPECT_NE (fromPreset.stateXml()->toString(), fresh) << "the preset restored nothing";
    }
}
