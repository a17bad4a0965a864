// Writes the seed corpora for the fuzz targets: real states of the plug-in
// and the edge cases its restore must handle, chain files, link files.
// usage: orlune-fuzz-corpus DIR  (makes DIR/state, DIR/chain, DIR/link)
#include "FxPlugin/PluginProcessor.h"

#include <iostream>
#include <string>
#include <utility>

namespace
{
struct Writer
{
    juce::File dir;
    int count = 0;
    void add (const juce::MemoryBlock& bytes, const juce::String& name)
    {
        dir.getChildFile (juce::String (count++).paddedLeft ('0', 3) + "-" + name)
            .replaceWithData (bytes.getData(), bytes.getSize());
    }
    void addText (const juce::String& text, const juce::String& name)
    {
        juce::MemoryBlock b (text.toRawUTF8(), text.getNumBytesAsUTF8());
        add (b, name);
    }
};

juce::MemoryBlock prefixed (char form, const void* data, size_t size)
{
    juce::MemoryBlock b (&form, 1);
    b.append (data, size);
    return b;
}

// Text around the readers' limits: nesting, element and attribute counts
// just inside and just past them, and the same document with each
// byte-order mark the readers decode.
std::string nested (const std::string& root, int levels)
{
    std::string s = "<" + root + ">";
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s + "</" + root + ">";
}

std::string wide (const std::string& root, int elements, int attributes)
{
    std::string s = "<" + root;
    for (int i = 0; i < attributes; ++i)
        s += " a" + std::to_string (i) + "=\"1\"";
    s += ">";
    for (int i = 0; i < elements; ++i)
        s += "<b/>";
    return s + "</" + root + ">";
}

juce::MemoryBlock withBom (const juce::String& text, int form)
{
    juce::MemoryOutputStream out;
    if (form == 0)
    {
        out.write ("\xef\xbb\xbf", 3);
        out << text;
        return out.getMemoryBlock();
    }
    out.write (form == 1 ? "\xff\xfe" : "\xfe\xff", 2);
    const auto utf16 = text.toUTF16();
    for (auto p = utf16; *p != 0; ++p)
    {
        const auto unit = (short) *p.getAddress();
        if (form == 1)
            out.writeShort (unit);
        else
            out.writeShortBigEndian (unit);
    }
    return out.getMemoryBlock();
}

template <typename AddText> void addLimitSeeds (const std::string& root, const juce::String& document, AddText add)
{
    for (int levels : { 31, 32, 3000 })
        add (juce::MemoryBlock (nested (root, levels).data(), nested (root, levels).size()),
             "deep-" + juce::String (levels));
    for (auto [elements, attributes] : { std::pair (4095, 0), { 4096, 0 }, { 0, 8191 }, { 0, 8192 } })
    {
        const auto text = wide (root, elements, attributes);
        add (juce::MemoryBlock (text.data(), text.size()),
             "wide-" + juce::String (elements) + "-" + juce::String (attributes));
    }
    const char* const boms[] = { "bom-utf8", "bom-utf16le", "bom-utf16be" };
    for (int form = 0; form < 3; ++form)
        add (withBom (document, form), boms[form]);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orlune-fuzz-corpus DIR\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File root (juce::String::fromUTF8 (argv[1]));
    Writer state { root.getChildFile ("state") }, chain { root.getChildFile ("chain") },
        link { root.getChildFile ("link") };
    for (auto* w : { &state, &chain, &link })
        w->dir.createDirectory();

    PulsanvexFxProcessor proc;
    juce::Random random (1234);
    const auto addState = [&] (const juce::XmlElement& xml, const juce::String& name)
    {
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (xml, bytes);
        state.add (prefixed (0, bytes.getData(), bytes.getSize()), name + ".host");
        const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine());
        state.add (prefixed (1, text.toRawUTF8(), text.getNumBytesAsUTF8()), name + ".text");
        chain.addText (xml.toString(), name + ".pvchain");
    };

    auto fresh = proc.stateXml();
    addState (*fresh, "new-instance");
    for (int k = 0; k < 4; ++k)
    {
        for (auto* p : proc.getParameters())
            p->setValueNotifyingHost (random.nextFloat());
        addState (*proc.stateXml(), "random-" + juce::String (k));
    }
    // The order attribute's edge cases, accepted and refused.
    for (const char* order : { "8,7,6,5,4,3,2,1,0", "0,1,2,3,4,5,6,7", "0,1,2,3,4,5,6,7,7", "0,1,2,3,4,5,6,7,9",
                               "0,1,2,3,4,5,6,7,8,", "-1,0,1,2,3,4,5,6,7", " 3,0,1,2,4,5,6,7,8", "x,1,2,3,4,5,6,7,8",
                               "", "99999999999999999999,1,2,3,4,5,6,7,8" })
    {
        auto xml = std::make_unique<juce::XmlElement> (*fresh);
        xml->setAttribute ("order", order);
        addState (*xml, "order");
    }
    {
        auto xml = std::make_unique<juce::XmlElement> (*fresh);
        xml->removeAttribute ("order");
        xml->removeAttribute ("ir");
        xml->deleteAllChildElementsWithTagName ("PARAM");
        addState (*xml, "bare");
        auto ir = std::make_unique<juce::XmlElement> (*fresh);
        ir->setAttribute ("ir", "/nonexistent/impulse.wav");
        addState (*ir, "ir-missing");
        ir->setAttribute ("ir", "/tmp");
        addState (*ir, "ir-directory");
        auto lower = std::make_unique<juce::XmlElement> (*fresh);
        lower->setTagName ("params");
        addState (*lower, "lower-case");
        auto odd = std::make_unique<juce::XmlElement> (*fresh);
        if (auto* child = odd->getChildByName ("PARAM"))
        {
            child->setAttribute ("value", "nan");
            odd->createNewChildElement ("PARAM")->setAttribute ("id", "no_such_parameter");
            odd->createNewChildElement ("PARAM")->setAttribute ("value", "1e39");
        }
        addState (*odd, "odd-values");
    }
    state.add (juce::MemoryBlock ("VC2!", 4), "magic-only.host");
    const auto rack = fresh->toString();
    addLimitSeeds ("PARAMS", rack,
                   [&] (const juce::MemoryBlock& text, const juce::String& name)
                   {
                       state.add (prefixed (1, text.getData(), text.getSize()), name + ".text");
                       chain.add (text, name + ".pvchain");
                   });

    link.addText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AnvexLink key=\"2\" scale=\"1\">\n"
                  "  <Member id=\"a\" name=\"Orlune Synth\" linked=\"1\" seen=\"" +
                      juce::String (juce::Time::currentTimeMillis()) +
                      "\"/>\n  <Member id=\"b\" name=\"Old\" linked=\"0\" seen=\"0\"/>\n"
                      "</AnvexLink>\n",
                  "members.xml");
    link.addText ("<AnvexLink key=\"-5\" scale=\"999\"><Member seen=\"-9223372036854775808\"/><Member id=\"\" "
                  "seen=\"x\"/></AnvexLink>",
                  "wild-values.xml");
    link.addText ("<anvexlink><member id=\"c\" name=\"lower\" seen=\"1\"/></anvexlink>", "lower-case.xml");
    link.addText ("<Other><Member id=\"d\"/></Other>", "foreign.xml");
    link.addText ("<AnvexLink", "truncated.xml");
    addLimitSeeds ("AnvexLink",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AnvexLink key=\"3\" scale=\"1\">"
                   "<Member id=\"a\" name=\"Orlune Synth\" linked=\"1\" seen=\"1\"/></AnvexLink>\n",
                   [&] (const juce::MemoryBlock& text, const juce::String& name) { link.add (text, name + ".xml"); });
    std::cout << "seeds: " << state.count << " states, " << chain.count << " chains, " << link.count
              << " link files in " << root.getFullPathName() << "\n";
    return 0;
}
