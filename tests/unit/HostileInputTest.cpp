// Inputs the fuzzers found to break restore and parsing: values that are no
// finite float, and text that is not valid UTF-8 (the framework's XML parser
// reads past its end).
#include "FxPlugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock hostStateWithText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock withInvalidUtf8 (const char* before, const char* after)
{
    juce::MemoryBlock b (before, std::strlen (before));
    const char bad[] = { '\xff', '\xff', '\xfe', '\xc3' };
    b.append (bad, sizeof (bad));
    b.append (after, std::strlen (after));
    return b;
}

float plain (PulsanvexFxProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

struct TempFile
{
    juce::File file = juce::File::createTempFile ("hostile");
    ~TempFile() { file.deleteFile(); }
};
} // namespace

TEST (HostileInput, AStateValueThatIsNoFiniteFloatRestoresTheDefaultAndSavesAgain)
{
    for (const char* bad : { "nan", "inf", "-inf", "1e39" })
    {
        PulsanvexFxProcessor p;
        auto* drive = p.apvts.getParameter ("fxM_dist_drive");
        drive->setValueNotifyingHost (0.9f);
        auto xml = p.stateXml();
        xml->getChildByAttribute ("id", "fxM_dist_drive")->setAttribute ("value", bad);
        const auto state = hostStateWithText (xml->toString (juce::XmlElement::TextFormat().singleLine()));
        p.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_FLOAT_EQ (plain (p, "fxM_dist_drive"), pv::Registry::fxOnly().find ("fxM_dist_drive")->defaultValue)
            << bad;
        const auto saved = p.stateXml();
        for (auto* child : saved->getChildWithTagNameIterator ("PARAM"))
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value")))
                << bad << " " << child->getStringAttribute ("id");
    }
}

TEST (HostileInput, HostDataThatIsNotUtf8ChangesNothing)
{
    PulsanvexFxProcessor p;
    const auto text = p.stateXml()->toString (juce::XmlElement::TextFormat().singleLine());
    const auto cut = text.indexOf ("fxM_dist_drive");
    const auto bytes = withInvalidUtf8 (text.substring (0, cut).toRawUTF8(), text.substring (cut).toRawUTF8());
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.getSize());
    out << bytes;
    out.writeByte (0);
    p.apvts.getParameter ("output")->setValueNotifyingHost (0.25f);
    const float before = plain (p, "output");
    p.setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_FLOAT_EQ (plain (p, "output"), before);
}

TEST (HostileInput, AChainFileThatIsNotUtf8IsRefused)
{
    PulsanvexFxProcessor p;
    TempFile f;
    const auto bytes = withInvalidUtf8 ("<PARAMS order=\"8,7,6,5,4,3,2,1,0\"><PARAM id=\"", "\"/></PARAMS>");
    f.file.replaceWithData (bytes.getData(), bytes.getSize());
    EXPECT_FALSE (p.loadChainFile (f.file));
    EXPECT_EQ (p.chain.order.load(), pv::standardOrder);
}

TEST (HostileInput, ALinkFileThatIsNotUtf8IsUnreadable)
{
    TempFile f;
    // The fuzzer's find: nested tags with bytes that start sequences and never end them.
    const auto bytes =
        withInvalidUtf8 ("<anvexlink><me<AnvexLink key=\"-5\" scale=\"999\"><mbeh id=\"c\" n@meMe=", "mber ");
    f.file.replaceWithData (bytes.getData(), bytes.getSize());
    EXPECT_EQ (pv::AnvexLink::readDocument (f.file), nullptr);
}
