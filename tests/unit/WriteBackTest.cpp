// What a restore accepts, it must be able to save so that the save loads
// again: the reader's caps hold for what we write back, whatever our writer
// makes of the text read (a '"' written as six bytes, a CJK character as
// eight, 61 parameters added to a rack that named none).
#include "FxPlugin/PluginProcessor.h"
#include "support/HostState.h"
#include "support/TempFolder.h"
#include "text/OutsideText.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using orlune::test::makeTempFolder;

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A rack of ours inside foreign content: the output at -6 dB, the order
// reversed, and `foreign` between the root's attributes and its one child.
juce::String rack (const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS order=\"8,7,6,5,4,3,2,1,0\"" + rootAttributes + ">" +
           children + "<PARAM id=\"output\" value=\"-6\"/></PARAMS>";
}

juce::String repeated (const char* piece, int times)
{
    return juce::String::repeatedString (juce::CharPointer_UTF8 (piece), times);
}

struct AtTheCap
{
    const char* what;
    juce::String text;
};

// Each is just inside what the reader takes (checked below).
std::vector<AtTheCap> inputsAtTheCap()
{
    const int kb = 1024;
    juce::String elements, attributes;
    for (int i = 0; i < 4094; ++i)
        elements << "<x/>";
    for (int i = 0; i < 8189; ++i)
        attributes << " a" << i << "=\"\"";
    return {
        { "500 KB of quotes in a single-quoted attribute", rack (" note='" + repeated ("\"", 500 * kb) + "'", {}) },
        { "500 KB of CJK text", rack (" note=\"" + repeated ("\xe6\xbc\xa2", 500 * kb / 3) + "\"", {}) },
        { "4096 elements, all but two foreign", rack ({}, elements) },
        { "8192 attributes, most of them on a foreign element", rack ({}, "<x" + attributes + "/>") },
        { "a parameter named twice, the first time with 500 KB of quotes",
          rack ({}, "<PARAM id='output' value='" + repeated ("\"", 500 * kb) + "'/>") },
        { "a value of 250 KB of digits beside 45 KB of quotes",
          rack (" note='" + repeated ("\"", 45 * kb) + "'",
                "<PARAM id=\"input\" value=\"0." + repeated ("0", 250 * kb) + "\"/>") },
        { "quotes in many small elements",
          rack ({}, repeated ("<x q='\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'/>", 4000)) },
    };
}

float plain (PulsanvexFxProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

void expectOurRack (PulsanvexFxProcessor& p, const juce::String& what)
{
    EXPECT_FLOAT_EQ (plain (p, "output"), -6.0f) << what;
    EXPECT_EQ (p.chain.order.load(), pv::packOrder ({ 8, 7, 6, 5, 4, 3, 2, 1, 0 })) << what;
}

juce::MemoryBlock hostStateOf (PulsanvexFxProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}
} // namespace

TEST (WriteBack, EveryChainAcceptedAtTheCapSavesAChainThatLoadsBackUnchanged)
{
    const auto dir = makeTempFolder ("write-back");
    for (const auto& input : inputsAtTheCap())
    {
        const auto in = dir.getChildFile ("in.pvchain");
        ASSERT_TRUE (in.replaceWithText (input.text));
        ASSERT_TRUE (pv::readOutsideText (in, pv::chainFileLimits).has_value()) << input.what << ": not at the cap";

        PulsanvexFxProcessor p;
        juce::String why;
        ASSERT_TRUE (p.loadChainFile (in, &why)) << input.what << ": " << why;
        expectOurRack (p, input.what);
        const auto saved = dir.getChildFile ("saved.pvchain");
        ASSERT_TRUE (p.saveChainFile (saved));

        PulsanvexFxProcessor q;
        ASSERT_TRUE (q.loadChainFile (saved, &why)) << input.what << ": " << why;
        expectOurRack (q, input.what);
        const auto again = dir.getChildFile ("again.pvchain");
        ASSERT_TRUE (q.saveChainFile (again));
        EXPECT_EQ (saved.loadFileAsString(), again.loadFileAsString()) << input.what;
    }
    dir.deleteRecursively();
}

TEST (WriteBack, EveryHostStateAcceptedAtTheCapSavesAStateThatRestoresUnchanged)
{
    for (const auto& input : inputsAtTheCap())
    {
        const auto state = orlune::test::hostState (bytesOf (input.text));
        ASSERT_TRUE (pv::acceptOutsideText (input.text.toRawUTF8(), input.text.getNumBytesAsUTF8(), pv::hostStateLimits)
                         .has_value())
            << input.what << ": not at the cap";

        PulsanvexFxProcessor p;
        p.setStateInformation (state.getData(), (int) state.getSize());
        expectOurRack (p, input.what);
        const auto saved = hostStateOf (p);

        PulsanvexFxProcessor q;
        q.setStateInformation (saved.getData(), (int) saved.getSize());
        expectOurRack (q, input.what);
        EXPECT_EQ (hostStateOf (q), saved) << input.what;

        // A chain saved from a restored state loads too, and the other way round.
        const auto dir = makeTempFolder ("write-back");
        ASSERT_TRUE (q.saveChainFile (dir.getChildFile ("rack.pvchain")));
        PulsanvexFxProcessor r;
        EXPECT_TRUE (r.loadChainFile (dir.getChildFile ("rack.pvchain"))) << input.what;
        EXPECT_EQ (hostStateOf (r), saved) << input.what;
        dir.deleteRecursively();
    }
}

TEST (WriteBack, ForeignContentThatFitsIsKeptAndWhatDoesNotIsDroppedFromTheEnd)
{
    PulsanvexFxProcessor p;
    const auto small = rack (" made-by=\"another version\"", "<Extra kind=\"kept\"/>");
    const auto state = orlune::test::hostState (bytesOf (small));
    p.setStateInformation (state.getData(), (int) state.getSize());
    auto xml = p.stateXml();
    EXPECT_EQ (xml->getStringAttribute ("made-by"), "another version");
    ASSERT_NE (xml->getChildByName ("Extra"), nullptr);

    // Elements past what fits go, those before them stay.
    juce::String many;
    for (int i = 0; i < 4090; ++i)
        many << "<x n=\"" << i << "\"/>";
    const auto big = orlune::test::hostState (bytesOf (rack ({}, many)));
    p.setStateInformation (big.getData(), (int) big.getSize());
    xml = p.stateXml();
    int kept = 0;
    for (auto* x : xml->getChildWithTagNameIterator ("x"))
        EXPECT_EQ (x->getIntAttribute ("n"), kept++);
    EXPECT_GT (kept, 4000);
    EXPECT_EQ (kept + 61 + 1, 4096) << "as many as the cap on elements leaves room for";
}

TEST (WriteBack, ARefusedChainSaysWhy)
{
    const auto dir = makeTempFolder ("write-back");
    const struct
    {
        const char* what;
        juce::String text;
        const char* reason;
    } cases[] = {
        { "another root", "<Rack/>", "not an Orlune FX chain (its root element is <Rack>, not <PARAMS>)" },
        { "not XML", "PARAMS", "not well-formed XML" },
        { "4097 elements", rack ({}, repeated ("<x/>", 4095)), "more than 4096 elements" },
        { "8193 attributes", rack ({}, "<x" + repeated (" a=\"\"", 8192) + "/>"), "more than 8192 attributes" },
        { "past the size cap", rack ({}, repeated (" ", 513 * 1024)), "larger than 512 KB" },
        { "a path that no system opens", rack (" ir=\"/" + repeated ("a", 5000) + "\"", {}),
          "impulse-response path is longer than any the system opens" },
    };
    for (const auto& c : cases)
    {
        const auto f = dir.getChildFile ("rack.pvchain");
        ASSERT_TRUE (f.replaceWithText (c.text));
        PulsanvexFxProcessor p;
        juce::String why;
        EXPECT_FALSE (p.loadChainFile (f, &why)) << c.what;
        EXPECT_TRUE (why.contains (c.reason)) << c.what << ": " << why;
        EXPECT_EQ (p.chain.order.load(), pv::standardOrder) << c.what << ": nothing changed";
    }
    juce::String why;
    PulsanvexFxProcessor p;
    EXPECT_FALSE (p.loadChainFile (dir.getChildFile ("missing.pvchain"), &why));
    EXPECT_EQ (why, "no such file");
    dir.deleteRecursively();
}
