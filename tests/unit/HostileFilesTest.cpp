// Files and states written by someone else: a chain file from a forum, a
// project from a collaborator, the link file every instance on the machine
// rewrites, an impulse response from anywhere. Each one either does what it
// says or is refused and changes nothing; none crashes, hangs, stalls or
// loses another instance's data.
#include "FxChain/convolution/ImpulseResponseFile.h"
#include "FxPlugin/PluginEditor.h"
#include "FxPlugin/PluginProcessor.h"
#include "support/AudioFiles.h"
#include "support/HostState.h"
#include "support/Process.h"
#include "support/TempFolder.h"
#include "text/OutsideText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The folder is made when the object is constructed and deleted with everything in it when the
// object goes, also when an ASSERT leaves the test early. The tests declare it before their
// processors, links and editors, so those are destroyed while the folder still exists.
struct Scratch
{
    juce::File dir = orlune::test::makeTempFolder ("orlune-hostile-files");
    ~Scratch() { dir.deleteRecursively(); }
    // Only builds the path. Nothing is created on disk, so a name nobody writes to stands for a
    // missing file.
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
};

juce::MemoryBlock bytesOf (const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the block holds the text and nothing
    // after it.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Encodes text behind its byte order mark. Anything other than "utf-8" and "utf-16be" comes out as
// UTF-16 little-endian.
juce::MemoryBlock withBom (const juce::String& text, const char* encoding)
{
    juce::MemoryOutputStream out;
    if (std::strcmp (encoding, "utf-8") == 0)
    {
        out.write ("\xef\xbb\xbf", 3);
        out << text;
        return out.getMemoryBlock();
    }
    const bool big = std::strcmp (encoding, "utf-16be") == 0;
    out.write (big ? "\xfe\xff" : "\xff\xfe", 2);
    // Through UTF-32, so characters beyond the BMP become surrogate pairs.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        auto c = (juce::uint32) p.getAndAdvance();
        const auto unit = [&] (juce::uint32 u)
        {
            // The units must follow the order the mark announced: writeShort writes the low byte
            // first, writeShortBigEndian the high byte.
            if (big)
                out.writeShortBigEndian ((short) u);
            else
                out.writeShort ((short) u);
        };
        // A worked pair: U+1D11E less 0x10000 is 0xD11E. Its upper ten bits, 0x34, give 0xD834,
        // and its lower ten, 0x11E, give 0xDD1E.
        if (c >= 0x10000)
        {
            c -= 0x10000;
            unit (0xd800 + (c >> 10));
            unit (0xdc00 + (c & 0x3ff));
        }
        else
            unit (c);
    }
    return out.getMemoryBlock();
}

// Built as std::string: appending to a juce::String this often costs seconds.
juce::String nested (const juce::String& root, int levels, const juce::String& inside = {})
{
    // The root is a level too, so the text is levels + 1 deep: 31 makes 32. `inside` lands in the
    // innermost element, or directly in the root when levels is 0.
    std::string s = "<" + root.toStdString() + ">";
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    s += inside.toStdString();
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s + "</" + root.toStdString() + ">";
}

// Each attribute gets its own number, a0, a1 and so on, because XML allows a name only once per
// element.
juce::String withAttributes (const juce::String& root, int count)
{
    std::string s = "<" + root.toStdString();
    for (int i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"1\"";
    return s + "/>";
}

// The root counts as an element as well, so the text holds count + 1 of them.
juce::String withElements (const juce::String& root, int count)
{
    std::string s = "<" + root.toStdString() + ">";
    for (int i = 0; i < count; ++i)
        s += "<b/>";
    return s + "</" + root.toStdString() + ">";
}

// A complete permutation of the nine positions that differs from the standard order, so a reader
// that took it leaves a visible trace.
const juce::String reversedChain = "<PARAMS order=\"8,7,6,5,4,3,2,1,0\"><PARAM id=\"output\" value=\"-6\"/></PARAMS>";

// The three readers of outside text, each asked whether it took the text.
struct Reader
{
    // The name also picks the root element in forReader, which compares it with "link file".
    // Renaming that entry would hand the link reader a PARAMS document.
    const char* name;
    std::function<bool (const Scratch&, const juce::MemoryBlock&)> takes;
};

// Each call builds a new processor or overwrites its file, so one case can't pass on what an
// earlier one left behind.
const Reader readers[] = {
    { "host state",
      [] (const Scratch&, const juce::MemoryBlock& text)
      {
          PulsanvexFxProcessor p;
          const auto state = orlune::test::hostState (text);
          p.setStateInformation (state.getData(), (int) state.getSize());
          // setStateInformation returns nothing, so the order is the evidence: it starts as the
          // standard one and changes only if the text was applied.
          return p.chain.order.load() != pv::standardOrder;
      } },
    { "chain file",
      [] (const Scratch& s, const juce::MemoryBlock& text)
      {
          PulsanvexFxProcessor p;
          const auto f = s.file ("in.pvchain");
          f.replaceWithData (text.getData(), text.getSize());
          // Both are asked, so a load that reports success without applying the order doesn't
          // count as taken.
          return p.loadChainFile (f) && p.chain.order.load() != pv::standardOrder;
      } },
    { "link file",
      [] (const Scratch& s, const juce::MemoryBlock& text)
      {
          const auto f = s.file ("Link.xml");
          f.replaceWithData (text.getData(), text.getSize());
          return pv::AnvexLink::readDocument (f) != nullptr;
      } },
};

// The same text for each reader: a rack that reverses the order for the
// state readers, the same structure under the link file's root for the link.
juce::MemoryBlock forReader (const Reader& r, const std::function<juce::String (const juce::String& root)>& make)
{
    const juce::String root = std::strcmp (r.name, "link file") == 0 ? "AnvexLink" : "PARAMS";
    // Puts the order first in the root's tag: "<PARAMS><b/>" becomes "<PARAMS order=...><b/>".
    // That is one attribute more than `make` produced. A document type such as "<!DOCTYPE PARAMS>"
    // is passed over, since "<" does not stand directly before the root's name there.
    return bytesOf (make (root).replaceFirstOccurrenceOf ("<" + root, "<" + root + " order=\"8,7,6,5,4,3,2,1,0\""));
}
} // namespace

// ------------------------------------------------------------ outside text

TEST (HostileFiles, EveryReaderTakesTextUpToTheLimitsAndRefusesTextBeyondThem)
{
    // The limits are tested in pairs, the last accepted value and the first refused one. The
    // arguments are one below the labels because the root adds a level and an element, and
    // forReader adds an attribute: 31 + 1 levels, 4095 + 1 elements, 8191 + 1 attributes. Changing
    // either helper shifts these edges.
    const struct
    {
        const char* what;
        std::function<juce::String (const juce::String&)> make;
        bool taken;
    } cases[] = {
        { "32 levels", [] (const juce::String& r) { return nested (r, 31); }, true },
        { "33 levels", [] (const juce::String& r) { return nested (r, 32); }, false },
        { "40 000 levels", [] (const juce::String& r) { return nested (r, 40000); }, false },
        { "4 096 elements", [] (const juce::String& r) { return withElements (r, 4095); }, true },
        { "4 097 elements", [] (const juce::String& r) { return withElements (r, 4096); }, false },
        { "8 192 attributes", [] (const juce::String& r) { return withAttributes (r, 8191); }, true },
        { "8 193 attributes", [] (const juce::String& r) { return withAttributes (r, 8192); }, false },
        { "100 000 attributes", [] (const juce::String& r) { return withAttributes (r, 100000); }, false },
        { "200 KB (inside every size cap)",
          [] (const juce::String& r) { return nested (r, 1, juce::String::repeatedString (" ", 200 * 1024)); }, true },
        { "600 KB (past every size cap)",
          [] (const juce::String& r) { return nested (r, 1, juce::String::repeatedString (" ", 600 * 1024)); }, false },
        { "a document type", [] (const juce::String& r) { return "<!DOCTYPE " + r + ">" + withElements (r, 1); },
          false },
        { "an entity of its own", [] (const juce::String& r) { return nested (r, 0, "&<a><a><a></a></a></a>;"); },
          false },
        { "a '&' with no ';' after it",
          [] (const juce::String& r) { return nested (r, 0, juce::String::repeatedString ("&", 20000) + "<b/>"); },
          false },
        { "a character reference cut off by the end", [] (const juce::String& r) { return "<" + r + ">&#x"; }, false },
        { "a reference to no character", [] (const juce::String& r) { return nested (r, 0, "&#xD800;"); }, false },
        { "standard entities and characters",
          [] (const juce::String& r) { return nested (r, 1, "&amp;&lt;&gt;&quot;&apos;&#10;&#x20AC;"); }, true },
    };
    Scratch scratch;
    for (const auto& reader : readers)
        for (const auto& c : cases)
            EXPECT_EQ (reader.takes (scratch, forReader (reader, c.make)), c.taken) << reader.name << ": " << c.what;
}

TEST (HostileFiles, EveryReaderDecodesByteOrderMarksAsTheFrameworksFileReadingDoes)
{
    // One character that needs two bytes in UTF-8 but a single UTF-16 unit, and one beyond the BMP
    // that needs a surrogate pair, so both paths through withBom are used.
    const juce::String name = juce::CharPointer_UTF8 ("Orlune \xc3\xa9 \xf0\x9d\x84\x9e");
    const auto text = [&] (const juce::String& root)
    { return "<" + root + " note=\"" + name + "\"><PARAM id=\"output\" value=\"-6\"/></" + root + ">"; };
    Scratch scratch;
    for (const auto& reader : readers)
        for (const char* encoding : { "utf-8", "utf-16le", "utf-16be" })
        {
            const auto bytes = forReader (reader, text);
            // The bytes from forReader are UTF-8. They are turned back into a string first, so
            // withBom can encode the characters rather than the bytes.
            EXPECT_TRUE (reader.takes (
                scratch,
                withBom (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()), encoding)))
                << reader.name << " in " << encoding;
        }

    // Malformed UTF-16: a surrogate without its partner.
    for (const auto& reader : readers)
    {
        const auto utf8 = forReader (reader, text);
        // The document itself is the one accepted above, so a refusal can come only from the four
        // bytes appended below.
        auto bytes = withBom (juce::String::fromUTF8 ((const char*) utf8.getData(), (int) utf8.getSize()), "utf-16le");
        juce::MemoryOutputStream lone;
        lone << bytes;
        // 0xD834 is the first half of a pair and must be followed by a unit from 0xDC00 to 0xDFFF.
        // The '<' after it is 0x003C.
        lone.writeShort ((short) 0xd834);
        lone.writeShort ((short) '<');
        EXPECT_FALSE (reader.takes (scratch, lone.getMemoryBlock())) << reader.name;
    }
}

TEST (HostileFiles, ChainAndLinkFilesAreReadOnlyWhenRegularAndSmall)
{
    Scratch scratch;
    const auto fifo = scratch.file ("pipe");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here: a reader
    // that opened it before checking its kind would hang the test.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto toZero = scratch.file ("zero");
    // /dev/zero never ends, so a reader that went through the link and read to the end would not
    // return.
    ASSERT_EQ (symlink ("/dev/zero", toZero.getFullPathName().toRawUTF8()), 0);
    const auto folder = scratch.file ("folder");
    ASSERT_TRUE (folder.createDirectory());
    // Sparse files: their size alone refuses them, nothing is read.
    const auto sized = [&] (const char* name, juce::int64 bytes)
    {
        const auto f = scratch.file (name);
        // The text goes in first and the file is then stretched with zero bytes. Each file
        // therefore starts with a complete link document, and only the size differs between the
        // accepted and the refused ones.
        f.replaceWithText (reversedChain.replace ("PARAMS", "AnvexLink"));
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a lambda that
        // returns a file can't do.
        EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) bytes), 0);
        return f;
    };
    const auto huge = sized ("huge", 200LL * 1024 * 1024);

    for (const auto& f : { fifo, toZero, folder, huge, sized ("link-over-cap", 300 * 1024) })
    {
        SCOPED_TRACE (f.getFileName());
        EXPECT_EQ (pv::AnvexLink::readDocument (f), nullptr);
        PulsanvexFxProcessor p;
        EXPECT_FALSE (p.loadChainFile (f));
    }
    // A link file of 200 KB (some hundred instances' worth of lines) is still read.
    EXPECT_NE (pv::AnvexLink::readDocument (sized ("link-under-cap", 200 * 1024)), nullptr);

    // An instance whose link file is any of these goes on and rewrites it as
    // a file of its own.
    for (const auto& f : { fifo, toZero, huge })
    {
        SCOPED_TRACE (f.getFileName());
        const auto linkFolder = scratch.file ("link-" + f.getFileName());
        linkFolder.createDirectory();
        // The hostile file must bear the name the link looks for in its folder, so each one gets a
        // folder of its own and is moved in as Link.xml.
        const auto linkFile = linkFolder.getChildFile ("Link.xml");
        if (f == huge)
            f.moveFileTo (linkFile);
        else
            ASSERT_EQ (::rename (f.getFullPathName().toRawUTF8(), linkFile.getFullPathName().toRawUTF8()), 0);
        // rename moves the directory entry itself: the pipe is not opened and the symbolic link is
        // not followed.
        pv::AnvexLink link ("Orlune FX", linkFolder, "OrluneHostileFilesTest");
        link.update (false);
        // These three checks together show a replacement rather than a write into what was there.
        // Writing through the symbolic link would leave a device behind the name, and writing over
        // the start of the huge file would leave its 200 MB.
        EXPECT_TRUE (PulsanvexFxProcessor::isRegularFile (linkFile));
        EXPECT_LT (linkFile.getSize(), 4096);
        EXPECT_NE (pv::AnvexLink::readDocument (linkFile), nullptr);
    }
}

TEST (HostileFiles, ALinkFileWithAByteOrderMarkKeepsTheKeyAndScaleOfTheInstanceThatWroteIt)
{
    for (const char* encoding : { "utf-8", "utf-16le", "utf-16be" })
    {
        SCOPED_TRACE (encoding);
        Scratch scratch;
        // The other instance is marked as seen at the current time and not at a fixed one, so its
        // age doesn't depend on when the test runs.
        const auto now = juce::String (juce::Time::currentTimeMillis());
        const juce::String text = "<?xml version=\"1.0\"?>\n<AnvexLink key=\"3\" scale=\"1\" stamp=\"77\" from=\"x\">"
                                  "<Member id=\"other\" name=\"Orlune Synth\" linked=\"1\" seen=\"" +
                                  now + "\"/></AnvexLink>";
        const auto bytes = withBom (text, encoding);
        const auto file = scratch.file ("Link.xml");
        file.replaceWithData (bytes.getData(), bytes.getSize());

        pv::AnvexLink link ("Orlune FX", scratch.dir, "OrluneHostileFilesTest");
        // The update reads the file and writes it back with this instance added. Text decoded
        // wrongly would be lost here, and with it the other instance's entry.
        link.update (false);
        // Key 3 is counted in semitones from C: C, C#, D, D#.
        EXPECT_EQ (link.statusText(), "ORLUNE LINK  D# Major  -  Orlune Synth");

        // Read again from disk, because the status above shows only what the link holds in memory.
        // An unchanged stamp and sender mean that joining did not count as a change of key.
        const auto root = pv::AnvexLink::readDocument (file);
        ASSERT_NE (root, nullptr);
        for (const auto& [attribute, value] :
             { std::pair ("key", "3"), { "scale", "1" }, { "stamp", "77" }, { "from", "x" } })
            EXPECT_EQ (root->getStringAttribute (attribute), value) << attribute;
        EXPECT_EQ (root->getNumChildElements(), 2) << "the other instance and this one";
    }
}

TEST (HostileFiles, DeepTextIsRefusedBeforeTheParserRecursesOnASmallHostStack)
{
    // 3 000 levels overflow a 512 KB stack in the framework's recursive
    // parser; refused first, nothing recurses.
    const auto deep = bytesOf (nested ("PARAMS", 3000));
    Scratch scratch;
    const auto chainFile = scratch.file ("deep.pvchain");
    chainFile.replaceWithData (deep.getData(), deep.getSize());
    const auto linkFile = scratch.file ("Link.xml");
    linkFile.replaceWithText (nested ("AnvexLink", 3000));

    // Built on the test's own stack. Only the three readers run on the small one, so an overflow
    // there points at them.
    PulsanvexFxProcessor p;
    const auto state = orlune::test::hostState (deep);
    struct SmallStack : juce::Thread
    {
        // Must be set before startThread, since run calls it without a check. The job holds
        // references to the test's locals, so the test has to wait for the thread before it looks
        // at the results.
        std::function<void()> job;
        SmallStack() : juce::Thread ("small host thread", 512 * 1024) {}
        void run() override { job(); }
    } thread;
    // Both start as true, the failing answer, so a job that never ran can't pass.
    bool chainTaken = true, linkTaken = true;
    thread.job = [&]
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        chainTaken = pv::readOutsideText (chainFile, pv::chainFileLimits).has_value();
        linkTaken = pv::AnvexLink::readDocument (linkFile) != nullptr;
    };
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
    EXPECT_FALSE (chainTaken);
    EXPECT_FALSE (linkTaken);
    // An untouched state has one child element per parameter. Taking the nested text would have
    // changed the children.
    EXPECT_EQ (p.stateXml()->getNumChildElements(), (int) p.getParameters().size()) << "state unchanged";
}

// ------------------------------------------------------ what the state says

TEST (HostileFiles, AStateWithAnotherRootKeepsTheTreeTypeSoChainsStillSaveAndLoad)
{
    Scratch scratch;
    PulsanvexFxProcessor p;
    for (const char* root : { "PRESET", "params", "X" })
    {
        SCOPED_TRACE (root);
        // Only the root's name changes. "<PARAM id" stays as it is because the replaced word is
        // PARAMS.
        const auto state = orlune::test::hostState (bytesOf (reversedChain.replace ("PARAMS", root)));
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (p.chain.order.load(), pv::packOrder ({ 8, 7, 6, 5, 4, 3, 2, 1, 0 })) << "the state was restored";
        // The tree must not take over the foreign root name: a chain saved from it would then
        // carry that name, which the save and load below would show.
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMS");

        const auto saved = scratch.file ("saved.pvchain");
        ASSERT_TRUE (p.saveChainFile (saved));
        // A new processor, so the order it ends with can only have come from the saved file.
        PulsanvexFxProcessor q;
        EXPECT_TRUE (q.loadChainFile (saved)) << "a chain saved afterwards loads";
        EXPECT_EQ (q.chain.order.load(), p.chain.order.load());
        // Gives 7,8,6,5,4,3,2,1,0: still a full permutation, but not the order the processor has
        // at this point.
        scratch.file ("other.pvchain").replaceWithText (reversedChain.replace ("8,7,6", "7,8,6"));
        EXPECT_TRUE (p.loadChainFile (scratch.file ("other.pvchain"))) << "chains load afterwards";
        // Back to the standard order, so the next root has to restore the reversed one itself.
        p.chain.order.store (pv::standardOrder);
    }
}

namespace
{
// The processor's response to a unit impulse with only the reverb on, fully
// wet, once the latest impulse response is in use.
std::vector<float> reverbImpulse (PulsanvexFxProcessor& p)
{
    // Reverb type 4 is the one that plays the loaded impulse response. The delay is off so that
    // its echoes can't be mistaken for taps.
    for (const auto& [id, v] :
         { std::pair ("fxM_dly_on", 0.0f), { "fxM_rev_on", 1.0f }, { "fxM_rev_type", 4.0f }, { "fxM_rev_mix", 1.0f } })
    {
        auto* param = p.apvts.getParameter (id);
        // The parameter takes a value from 0 to 1, so the plain value goes through its range
        // first.
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
    p.prepareToPlay (48000.0, 512);
    // Responses are loaded on a worker. Without the wait, the first blocks could still play the
    // previous one.
    p.chain.waitForImpulseResponse();
    std::vector<float> out;
    juce::MidiBuffer midi;
    // 16 blocks of 512 are 8192 samples, about 171 ms. A tap that a test looks for has to lie
    // within that.
    for (int block = 0; block < 16; ++block)
    {
        juce::AudioBuffer<float> b (2, 512);
        b.clear();
        // The impulse goes into both channels of the first block only. The later blocks are silent
        // and collect the tail, and just the left channel is returned.
        if (block == 0)
            b.setSample (0, 0, 1.0f), b.setSample (1, 0, 1.0f);
        p.processBlock (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
    }
    return out;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    // Compares the common length only. Two results of reverbImpulse are equally long.
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}
} // namespace

TEST (HostileFiles, AChainWithoutAnImpulseResponseBringsTheBuiltInHallBack)
{
    Scratch scratch;
    const auto room = orlune::test::writeShortImpulseResponse (scratch.file ("Room.wav"));
    PulsanvexFxProcessor fresh;
    // The reference comes from a processor that never loaded a file, so it is the built-in
    // response.
    const auto hall = reverbImpulse (fresh);

    PulsanvexFxProcessor p;
    scratch.file ("room.pvchain").replaceWithText ("<PARAMS ir=\"" + room.getFullPathName() + "\"/>");
    ASSERT_TRUE (p.loadChainFile (scratch.file ("room.pvchain")));
    p.chain.waitForImpulseResponse();
    EXPECT_EQ (p.chain.irName, "Room");
    // Shows that the room and the hall can be told apart. Without this, the match with the hall
    // further down would prove nothing.
    EXPECT_GT (largestDifference (reverbImpulse (p), hall), 0.01f) << "the room plays";

    // An empty path and no path at all must both mean the built-in hall.
    for (const char* chain : { "<PARAMS ir=\"\"/>", "<PARAMS/>" })
    {
        SCOPED_TRACE (chain);
        // The room is loaded again in each round, so the hall has to replace something both times.
        scratch.file ("room.pvchain").replaceWithText ("<PARAMS ir=\"" + room.getFullPathName() + "\"/>");
        ASSERT_TRUE (p.loadChainFile (scratch.file ("room.pvchain")));
        scratch.file ("hall.pvchain").replaceWithText (chain);
        ASSERT_TRUE (p.loadChainFile (scratch.file ("hall.pvchain")));
        p.chain.waitForImpulseResponse();
        EXPECT_EQ (p.chain.irName, "Built-in Hall");
        EXPECT_EQ (p.currentIrPath(), "");
        // The name and the path could be right while the room still sounds, so the output is
        // compared too. The tolerance leaves room for rounding.
        EXPECT_LT (largestDifference (reverbImpulse (p), hall), 1.0e-5f) << "what is saved is what plays";
    }
}

// -------------------------------------------------------------- audio files

namespace
{
// A WAV written byte by byte, so its header can claim what it likes.
juce::MemoryBlock rawWav (int formatTag, int channels, int rate, int bits, const juce::MemoryBlock& data,
                          juce::uint32 claimedDataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36, plus the audio.
    out.writeInt ((int) (36 + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Tag 1 is integer PCM, tag 3 is floating point. The caller has to pass matching bits and
    // data, as nothing is checked here.
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    // Bytes per second: 48000 Hz, 2 channels and 16 bits give 192000. The frame size below is 4
    // bytes in that case.
    out.writeInt (rate * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    // The claim is written as given, whatever `data` holds. An honest file needs the caller to
    // pass the real byte count.
    out.writeInt ((int) claimedDataBytes);
    out << data;
    return out.getMemoryBlock();
}

juce::MemoryBlock floats (std::initializer_list<float> values, int repeat = 1)
{
    juce::MemoryOutputStream out;
    for (int k = 0; k < repeat; ++k)
        for (float v : values)
            out.writeFloat (v);
    return out.getMemoryBlock();
}

juce::MemoryBlock pcm16 (int frames, int channels)
{
    juce::MemoryOutputStream out;
    // The first sample is a clear peak of 20000, the others are scattered between -1000 and 999: i
    // = 1 gives 7919 % 2000 - 1000 = 919. The product has to fit an int, which it does up to about
    // 271000 samples; the longest use here has 248000.
    for (int i = 0; i < frames * channels; ++i)
        out.writeShort ((short) (i == 0 ? 20000 : (i * 7919) % 2000 - 1000));
    return out.getMemoryBlock();
}

// Hands the file back, so a table row can write its file and name it in one expression.
juce::File writeBytes (const juce::File& f, const juce::MemoryBlock& b)
{
    f.replaceWithData (b.getData(), b.getSize());
    return f;
}

// An impulse response with a tap at 0 and one at `delay`, and whether a
// processed impulse shows that second tap: the chain really plays it.
juce::File writeTapResponse (const juce::File& f, int delay)
{
    // 100 frames follow the second tap, so it isn't the last sample of the file.
    juce::AudioBuffer<float> ir (2, delay + 100);
    ir.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        ir.setSample (ch, 0, 0.8f);
        ir.setSample (ch, delay, 0.6f);
    }
    return orlune::test::writeAudio (f, ir, 48000.0);
}

bool playsTapAt (PulsanvexFxProcessor& p, int delay)
{
    const auto out = reverbImpulse (p);
    // Sample 0 is left out because the tap there, 0.8, is louder than the one looked for, 0.6. The
    // match must be exact, so latency added by the chain would fail it as well.
    int loudest = 1;
    for (int i = 1; i < (int) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) loudest]))
            loudest = i;
    return loudest == delay;
}
} // namespace

TEST (HostileFiles, AnImpulseResponseThatHoldsNoUsableAudioIsRefusedAndTheCurrentOneStays)
{
    Scratch scratch;
    const auto fifo = scratch.file ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto cut = orlune::test::writeShortImpulseResponse (scratch.file ("cut.wav"));
    // The header still states the full length while half of the bytes are gone.
    ASSERT_EQ (::truncate (cut.getFullPathName().toRawUTF8(), (off_t) cut.getSize() / 2), 0);
    juce::MemoryBlock flacBytes;
    orlune::test::writeShortImpulseResponse (scratch.file ("ok.flac")).loadFileAsData (flacBytes);

    // Building the table also writes the files. Apart from the oversized claim, the handmade
    // headers that come with samples state the true size, so each is refused for its content: 31 s
    // at 8000 Hz in 16 bits really is 31 * 16000 bytes, and the silent file's 100 floats really
    // are 400. "gone.wav" is never written.
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        { writeBytes (scratch.file ("claims 512 MB.wav"), rawWav (1, 2, 48000, 16, pcm16 (1000, 2), 512u << 20)),
          "truncated" },
        { cut, "truncated" },
        { writeBytes (scratch.file ("empty.wav"), {}), "empty" },
        { writeBytes (scratch.file ("header only.wav"), rawWav (1, 2, 48000, 16, {}, 0)), "no audio" },
        { writeBytes (scratch.file ("notes.wav"), bytesOf ("these are not samples\n")), "not a WAV" },
        { writeBytes (scratch.file ("cut flac.flac"), juce::MemoryBlock (flacBytes.getData(), 60)), "" },
        { writeBytes (scratch.file ("nan.wav"), rawWav (3, 1, 48000, 32, floats ({ 0.5f, NAN, 0.1f }), 12)),
          "not numbers" },
        { writeBytes (scratch.file ("inf.wav"), rawWav (3, 1, 48000, 32, floats ({ 0.5f, INFINITY }), 8)),
          "not numbers" },
        { writeBytes (scratch.file ("silent.wav"), rawWav (3, 1, 48000, 32, floats ({ 0.0f, 1.0e-5f }, 50), 400)),
          "silent" },
        { writeBytes (scratch.file ("1 Hz.wav"), rawWav (1, 1, 1, 16, pcm16 (100, 1), 200)), "sample rate" },
        { writeBytes (scratch.file ("31 s.wav"), rawWav (1, 1, 8000, 16, pcm16 (31 * 8000, 1), 31 * 16000)),
          "longer than 30 s" },
        { fifo, "not a regular file" },
        { scratch.dir, "folder" },
        { scratch.file ("gone.wav"), "no such file" },
    };

    PulsanvexFxProcessor p;
    const auto room = writeTapResponse (scratch.file ("Room.wav"), 700);
    ASSERT_TRUE (p.loadImpulseResponseFile (room));
    // No separate wait is needed after loading: reverbImpulse waits for the worker before it plays
    // anything.
    ASSERT_TRUE (playsTapAt (p, 700));
    ASSERT_FALSE (playsTapAt (p, 900)) << "the check tells responses apart";

    // Tells which good response is current: 700 is Room.wav, 900 is Next.wav. It switches after
    // each case, so every refusal is followed by a load that can be heard.
    int delay = 700;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        // Anything but a regular file is refused at once; the rest once the
        // worker has read it.
        EXPECT_EQ (p.loadImpulseResponseFile (c.file), PulsanvexFxProcessor::isRegularFile (c.file));
        // The name and the refusal text are read only after the worker is done. Before that they
        // could still be those of the previous load.
        p.chain.waitForImpulseResponse();
        EXPECT_EQ (p.chain.irName, delay == 700 ? "Room" : "Next");
        EXPECT_TRUE (p.chain.irRefusal.startsWith (c.file.getFileName() + " refused: ")) << p.chain.irRefusal;
        EXPECT_TRUE (p.chain.irRefusal.contains (c.reason)) << p.chain.irRefusal;
        // The path is what a project would save, so a refused file must not appear in it.
        EXPECT_EQ (p.currentIrPath(),
                   delay == 700 ? room.getFullPathName() : scratch.file ("Next.wav").getFullPathName());

        // A refused file leaves the response playing, and the next good one
        // still arrives.
        EXPECT_TRUE (playsTapAt (p, delay));
        delay = delay == 700 ? 900 : 700;
        const auto next = writeTapResponse (scratch.file (delay == 700 ? "Room.wav" : "Next.wav"), delay);
        ASSERT_TRUE (p.loadImpulseResponseFile (next));
        p.chain.waitForImpulseResponse();
        // A load that succeeds also clears the message of the refusal before it.
        EXPECT_TRUE (p.chain.irRefusal.isEmpty());
        EXPECT_TRUE (playsTapAt (p, delay)) << "the next response arrives";
    }
}

TEST (HostileFiles, TheBoundOnWhatAFileHoldsFollowsItsFormat)
{
    Scratch scratch;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> audio (2, 4800);
    // Silence packs very small in FLAC, so this is the hard case for the bound: few bytes stand
    // for many frames, and the file must still not be called truncated.
    audio.clear();
    for (const char* name : { "a.wav", "a.aiff", "a.flac" })
    {
        SCOPED_TRACE (name);
        const auto f = orlune::test::writeAudio (scratch.file (name), audio, 48000.0, 24);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        ASSERT_NE (reader, nullptr);
        const auto holds = pv::framesTheFileCanHold (*reader, f.getSize());
        EXPECT_GE (holds, reader->lengthInSamples) << "a whole file holds what it says";
        // FLAC has no fixed number of bytes per frame, so its size can't give the length this
        // closely. For PCM, the 100 frames leave room for the header, which counts in the file's
        // size.
        if (juce::String (name) != "a.flac")
        {
            EXPECT_LT (holds, reader->lengthInSamples + 100) << "PCM: its size says it to the frame";
        }
        // The same format at a size of only 4 KB: the bound has to stay below 512 * 1024 * 1024
        // frames, so a tiny file that claims that many is recognised in each format, FLAC
        // included.
        EXPECT_LT (pv::framesTheFileCanHold (*reader, 4096), 512LL << 20);
    }
}

TEST (HostileFiles, TheWindowSaysWhyAnImpulseResponseWasRefused)
{
    Scratch scratch;
    PulsanvexFxProcessor p;
    // The editor refers to the processor and is declared after it, so it is destroyed first.
    PulsanvexFxEditor editor (p);
    editor.impulseResponseChosen (writeBytes (scratch.file ("notes.wav"), bytesOf ("text")));
    p.chain.waitForImpulseResponse(); // the worker reads it
    // The response still playing is named first and the refusal comes after it, so the user sees
    // that nothing was replaced.
    EXPECT_EQ (editor.irStatusText(),
               "Drag a title to reorder.  IR: Built-in Hall  -  notes.wav refused: not a WAV, AIFF or FLAC file");
    editor.impulseResponseChosen (orlune::test::writeShortImpulseResponse (scratch.file ("Room.wav")));
    p.chain.waitForImpulseResponse();
    // The good file removes the refusal from the line along with the old name.
    EXPECT_EQ (editor.irStatusText(), "Drag a title to reorder.  IR: Room");
}

// ------------------------------------------------------------ the renderer

TEST (HostileFiles, TheRendererRefusesAnInputThatClaimsMoreThanItHoldsAndAChainsUnusableResponse)
{
    Scratch scratch;
    writeBytes (scratch.file ("claims.wav"), rawWav (1, 2, 48000, 16, pcm16 (1000, 2), 512u << 20));
    writeBytes (scratch.file ("notes.wav"), bytesOf ("text"));
    // A well-formed input, so the second case can fail only because of the response its chain
    // names.
    orlune::test::writeAudio (scratch.file ("in.wav"), juce::AudioBuffer<float> (2, 480), 48000.0);
    scratch.file ("bad-ir.pvchain")
        .replaceWithText ("<PARAMS ir=\"" + scratch.file ("notes.wav").getFullPathName() + "\"/>");

    // The arguments go to the shell unquoted and are split at spaces, so the file names used here
    // must not contain any.
    const struct
    {
        const char* args;
        const char* says;
    } cases[] = {
        { "claims.wav out.wav", "truncated" },
        { "--chain bad-ir.pvchain in.wav out.wav", "notes.wav refused: not a WAV, AIFF or FLAC file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // Changing into the folder first lets the cases use bare names and puts out.wav where the
        // check below looks for it.
        const auto r = orlune::test::runCommand ("cd " + orlune::test::shellQuote (scratch.dir.getFullPathName()) +
                                                 " && " + orlune::test::shellQuote (ORLUNE_RENDER_BIN) + " " + c.args);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (r.output.trim().startsWith ("orlune-render: error: ")) << r.output;
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
        // Exactly one line: the error is not followed by further output or a second message.
        EXPECT_EQ (juce::StringArray::fromLines (r.output.trim()).size(), 1) << r.output;
        // A refused run must not leave an output file behind that could pass for a finished
        // render.
        EXPECT_FALSE (scratch.file ("out.wav").exists());
    }
}
