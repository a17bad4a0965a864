// Inputs the fuzzers found to break restore and parsing: values that are no
// finite float or that the framework's number parser overflows on, text that
// is not well-formed UTF-8 (the framework's XML parser reads past its end)
// and processing instructions inside elements (the parser never finishes).
#include "FxPlugin/PluginProcessor.h"
#include "support/HostState.h"
#include "text/XmlText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace
{
// Lays the text out as JUCE's copyXmlToBinary does: marker, byte count, the text in UTF-8, one
// zero byte. For n bytes of text the block is n + 9 bytes long.
juce::MemoryBlock hostStateWithText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The count is in bytes, not characters, and leaves out the closing zero: the nine characters
    // of words in TextBeyondAsciiStillRestoresLoadsAndLinks count as 15.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Joins raw bytes in a MemoryBlock, so nothing decodes or repairs them on the way. Both parts are
// measured with strlen and must hold no NUL.
juce::MemoryBlock withInvalidUtf8 (const char* before, const char* after)
{
    juce::MemoryBlock b (before, std::strlen (before));
    // 0xff and 0xfe occur nowhere in UTF-8, and 0xc3 needs a continuation byte after it, which the
    // ASCII that the callers put next is not. The array has no terminator, so sizeof is exactly 4.
    const char bad[] = { '\xff', '\xff', '\xfe', '\xc3' };
    b.append (bad, sizeof (bad));
    b.append (after, std::strlen (after));
    return b;
}

// Reads the value in the parameter's own units, not the 0 to 1 that setValueNotifyingHost takes.
// The id must exist: JUCE returns a null pointer for an unknown one, and it is dereferenced here.
float plain (PulsanvexFxProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// "<TAG></TAG" and lead bytes that nothing continues, then '>': the
// framework's own UTF-8 check passes it, and its parser, counting the way to
// the '>' one byte a character and stepping there two bytes a character,
// lands 32 bytes past the end of the text (an over-read that ASan reports).
juce::MemoryBlock closeTagThatOverruns (const char* tag)
{
    const juce::String open = juce::String ("<") + tag + "></" + tag;
    juce::MemoryBlock b (open.toRawUTF8(), open.getNumBytesAsUTF8());
    // 0xce opens a two-byte sequence, but what follows is another 0xce or, for the last one, the
    // '>'. With the tag "PARAMS" the block is 16 + 64 + 1 = 81 bytes.
    for (int i = 0; i < 64; ++i)
        b.append ("\xce", 1);
    b.append (">", 1);
    return b;
}

// Removes its file when the test's scope ends, also when a failed ASSERT returns early. A copy
// would delete the same path, so keep it a local.
struct TempFile
{
    // Only picks an unused path, with "hostile" as its extension; the file exists once a test
    // writes to it.
    juce::File file = juce::File::createTempFile ("hostile");
    ~TempFile() { file.deleteFile(); }
};
} // namespace

TEST (HostileInput, AStateValueThatIsNoFiniteFloatRestoresTheDefaultAndSavesAgain)
{
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38. The last exponent
    // is 2^32 + 1: kept in 32 bits it would wrap to 1 and the text would pass for a finite -20.
    for (const char* bad : { "nan", "inf", "-inf", "1e39", "1e99999999999", "-2E+00000000004294967297" })
    {
        PulsanvexFxProcessor p;
        auto* drive = p.apvts.getParameter ("fxM_dist_drive");
        // Moves the parameter off its default first, so a restore that merely ignored the bad
        // value and kept the current one would fail the comparison below.
        drive->setValueNotifyingHost (0.9f);
        auto xml = p.stateXml();
        xml->getChildByAttribute ("id", "fxM_dist_drive")->setAttribute ("value", bad);
        const auto state = hostStateWithText (xml->toString (juce::XmlElement::TextFormat().singleLine()));
        p.setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_FLOAT_EQ (plain (p, "fxM_dist_drive"), pv::Registry::fxOnly().find ("fxM_dist_drive")->defaultValue)
            << bad;
        // Saving again shows that the bad value did not survive in the state tree either, where
        // the next session would pick it up.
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
    // Cutting just before the id puts the bad bytes inside an attribute value, with the markup
    // around them still well formed.
    const auto cut = text.indexOf ("fxM_dist_drive");
    // The pointers from toRawUTF8 belong to temporary strings that live until the end of this
    // statement; withInvalidUtf8 copies the bytes before then.
    const auto bytes = withInvalidUtf8 (text.substring (0, cut).toRawUTF8(), text.substring (cut).toRawUTF8());
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The block is built by hand because hostStateWithText takes a juce::String, and these bytes
    // are not valid text for one.
    out.writeInt ((int) bytes.getSize());
    out << bytes;
    out.writeByte (0);
    // Changed only after the text was taken, so the text still holds the earlier value and a
    // restore that went through would show as a difference.
    p.apvts.getParameter ("output")->setValueNotifyingHost (0.25f);
    const float before = plain (p, "output");
    p.setStateInformation (out.getData(), (int) out.getDataSize());
    EXPECT_FLOAT_EQ (plain (p, "output"), before);
}

TEST (HostileInput, AChainFileThatIsNotUtf8IsRefused)
{
    PulsanvexFxProcessor p;
    TempFile f;
    // The order attribute stands before the bad bytes, so a loader that applied what it had read
    // up to them would leave the reversed order in the chain.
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

TEST (HostileInput, TextThatOnlyTheFrameworksCheckTakesForUtf8IsRefusedByEveryReader)
{
    const auto state = closeTagThatOverruns ("PARAMS");
    ASSERT_TRUE (
        juce::CharPointer_UTF8::isValidString (static_cast<const char*> (state.getData()), (int) state.getSize()))
        << "the framework's check now refuses this text; the reproduction needs another";

    PulsanvexFxProcessor p;
    p.apvts.getParameter ("output")->setValueNotifyingHost (0.25f);
    const float before = plain (p, "output");
    const auto host = orlune::test::hostState (state);
    p.setStateInformation (host.getData(), (int) host.getSize());
    EXPECT_FLOAT_EQ (plain (p, "output"), before);

    TempFile chain;
    chain.file.replaceWithData (state.getData(), state.getSize());
    EXPECT_FALSE (p.loadChainFile (chain.file));

    TempFile link;
    // Uses the link file's own root tag, so the refusal cannot be put down to a foreign root name.
    const auto linkBytes = closeTagThatOverruns ("AnvexLink");
    link.file.replaceWithData (linkBytes.getData(), linkBytes.getSize());
    EXPECT_EQ (pv::AnvexLink::readDocument (link.file), nullptr);
}

// Covers the three ways in: host state, chain file and link file. Should one of them let the text
// through to the parser, expect this test to hang rather than report a failure.
TEST (HostileInput, AProcessingInstructionFollowedByTextInsideTheRackIsRefusedInsteadOfHangingTheParser)
{
    PulsanvexFxProcessor p;
    const float before = plain (p, "output");
    // The value -6 must differ from the output's default, or a restore that went through would go
    // unnoticed.
    const auto host = hostStateWithText ("<PARAMS><?p?>x<PARAM id=\"output\" value=\"-6\"/></PARAMS>");
    p.setStateInformation (host.getData(), (int) host.getSize());
    EXPECT_FLOAT_EQ (plain (p, "output"), before);

    TempFile chain;
    chain.file.replaceWithText ("<?xml version=\"1.0\"?>\n<PARAMS order=\"8,7,6,5,4,3,2,1,0\"><?p?>x</PARAMS>");
    EXPECT_FALSE (p.loadChainFile (chain.file));
    EXPECT_EQ (p.chain.order.load(), pv::standardOrder);

    TempFile link;
    link.file.replaceWithText ("<AnvexLink><Member id=\"a\"/><?p?>x</AnvexLink>");
    EXPECT_EQ (pv::AnvexLink::readDocument (link.file), nullptr);
}

// The counterpart to the refusals above: the stricter checks must not turn away well-formed text
// just because it is not ASCII.
TEST (HostileInput, TextBeyondAsciiStillRestoresLoadsAndLinks)
{
    // Two-, three- and four-byte characters.
    const juce::String words = juce::CharPointer_UTF8 ("Hall\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e");
    // The characters sit in a comment that no parameter reads, yet the whole text has to pass the
    // check before the -6 can arrive.
    const juce::String rack = "<PARAMS><!-- " + words + " --><PARAM id=\"output\" value=\"-6\"/></PARAMS>";

    PulsanvexFxProcessor p;
    const auto host = hostStateWithText (rack);
    p.setStateInformation (host.getData(), (int) host.getSize());
    EXPECT_FLOAT_EQ (plain (p, "output"), -6.0f);

    // A second processor, since the first already stands at -6 and would pass even if the chain
    // file were ignored.
    PulsanvexFxProcessor q;
    TempFile chain;
    chain.file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + rack);
    EXPECT_TRUE (q.loadChainFile (chain.file));
    EXPECT_FLOAT_EQ (plain (q, "output"), -6.0f);

    TempFile link;
    // An entry seen at 1 is long stale, but readDocument hands back entries whatever their age;
    // dropping old ones is left to refreshDocument.
    link.file.replaceWithText ("<AnvexLink><Member id=\"a\" name=\"" + words + "\" seen=\"1\"/></AnvexLink>");
    const auto root = pv::AnvexLink::readDocument (link.file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getChildByName ("Member")->getStringAttribute ("name"), words);
}

TEST (XmlText, StrictUtf8TakesWellFormedTextAndRefusesEveryMalformedSequence)
{
    using namespace std::string_view_literals;
    // The sv literals keep the bytes after an embedded NUL: "ok\0\xff\xff" has 5 bytes and
    // "\xc3\0" has 2, where strlen would give 2 and 1. In the first the NUL ends the text before
    // the bad bytes; in the second it stands where a continuation belongs.
    const struct
    {
        std::string_view bytes;
        bool wellFormed;
    } cases[] = {
        { "plain ascii"sv, true },
        { "\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"sv, true },
        { "\xf4\x8f\xbf\xbf"sv, true }, // U+10FFFF, the last code point
        { "\xed\x9f\xbf"sv, true },     // U+D7FF, just below the surrogates
        { "ok\0\xff\xff"sv, true },     // the parser stops at the NUL
        { "\xce\xce"sv, false },        // a lead byte where a continuation belongs
        { "\xc3<"sv, false },
        { "\xc3\0"sv, false },           // a lead byte that would swallow the end
        { "\xe2\x82"sv, false },         // cut short
        { "\x80"sv, false },             // a stray continuation byte
        { "\xc0\xaf"sv, false },         // overlong '/'
        { "\xe0\x80\xaf"sv, false },     // overlong '/'
        { "\xf0\x80\x80\xaf"sv, false }, // overlong '/'
        { "\xed\xa0\x80"sv, false },     // a surrogate
        { "\xf4\x90\x80\x80"sv, false }, // above U+10FFFF
        { "\xf5\x80\x80\x80"sv, false },
        { "\xe2\x28\xa1"sv, false }, // a third byte that does not continue
    };
    // Failures print the bytes in hex, as many of the cases cannot be shown as text.
    for (const auto& c : cases)
        EXPECT_EQ (pv::isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

// The check is stricter than XML, which also allows such instructions inside and after the root
// element. A "&lt;?" in an attribute is no instruction and passes, one hidden in an entity's text
// is refused, and the last case shows that malformed UTF-8 fails here too.
TEST (XmlText, ProcessingInstructionsPassOnlyBeforeTheFirstElement)
{
    const struct
    {
        const char* text;
        bool parseable;
    } cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS/>", true },
        { "<!-- note --><?xml-stylesheet href=\"a\"?><a/>", true },
        { "<a b=\"&lt;?\"/>", true },
        { "<a><?p?>x</a>", false },
        { "<a/><?p?>", false },
        { "<!DOCTYPE a [<!ENTITY e \"<b><?p?>x</b>\">]><a>&e;</a>", false },
        { "<a>\xce\xce</a>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pv::isParseableXmlText (c.text, std::strlen (c.text)), c.parseable) << c.text;
}
