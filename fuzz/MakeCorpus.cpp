// Writes the seed corpora for the fuzz targets: real states of the plug-in
// and the edge cases its restore must handle, chain files, link files.
// usage: orlune-fuzz-corpus DIR  (makes DIR/state, DIR/chain, DIR/link)
#include "FxPlugin/PluginProcessor.h"

#include <iostream>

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
    std::cout << "seeds: " << state.count << " states, " << chain.count << " chains, " << link.count
              << " link files in " << root.getFullPathName() << "\n";
    return 0;
}
