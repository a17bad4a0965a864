// Host state, chain files and the restore step: what is written, what a
// restore accepts, and what it refuses without changing anything.
#include "FxPlugin/PluginProcessor.h"

#include "support/AudioFiles.h"
#include "support/ProcessorProbe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace
{

// Returns the exact bytes a host would keep for this instance, so two states can be compared byte
// for byte.
juce::MemoryBlock saved (PulsanvexFxProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    return block;
}

// Hands the block back as a host does. The framework's size argument is an int, hence the cast.
void restore (PulsanvexFxProcessor& proc, const juce::MemoryBlock& block)
{
    proc.setStateInformation (block.getData(), (int) block.getSize());
}

// Sets a parameter from its plain value, in the units of its range. The framework takes 0 to 1, so
// the value is converted first, and listeners are told as for a host or editor change. The id must
// exist, because the pointer is used unchecked.
void set (PulsanvexFxProcessor& proc, const char* id, float plainValue)
{
    auto* p = proc.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

// The inverse of set(). The value passes through the 0 to 1 form and back, so callers compare
// moved values with a small tolerance rather than exactly.
float plain (PulsanvexFxProcessor& proc, const char* id)
{
    auto* p = proc.apvts.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

// Writes a packed order as the comma-separated list used by the "order" attribute, so the standard
// order becomes "0,1,2,3,4,5,6,7,8".
juce::String orderText (pv::OrderWord word)
{
    juce::StringArray parts;
    for (int s : pv::unpackOrder (word))
        parts.add (juce::String (s));
    return parts.joinIntoString (",");
}

// True when the word holds each stage number once and nothing else. After sorting the unpacked
// copy, entry i must equal i, so a repeated or out-of-range stage shows up as a mismatch.
bool isPermutation (pv::OrderWord word)
{
    auto stages = pv::unpackOrder (word);
    std::sort (stages.begin(), stages.end());
    for (int i = 0; i < pv::numStages; ++i)
        if (stages[(size_t) i] != i)
            return false;
    // Nine stages of four bits fill 36 bits, so anything above them means the word is not a plain
    // order even if its stages sort correctly.
    return word >> 36 == 0;
}

// One hex digit per stage. Read from the lowest digit up it gives 8,7,6,5,4,3,2,1,0.
constexpr pv::OrderWord reversedOrder = 0x012345678ull;

// A folder of its own for each test, removed afterwards.
struct TempFolder
{
    TempFolder() : dir (orlune::test::makeTempFolder ("orlune-state-test")) {}
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file (const char* name) const { return dir.getChildFile (name); }
    juce::File dir;
};

// Writes the text without a byte order mark and with plain "\n" line ends, then returns the file
// so that the call can sit inside another call's arguments.
juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text, false, false, "\n");
    return file;
}

// Gives each test a fresh processor and folder. Members are destroyed in reverse order, so the
// folder goes while the processor still exists.
class State : public ::testing::Test
{
protected:
    // With the timer stopped, history advances only when a test calls timerCallback() itself,
    // which makes the undo counts exact.
    State() { proc.history.stopTimer(); }
    PulsanvexFxProcessor proc;
    TempFolder temp;
};

// Pins down what an untouched instance saves: the root's name and attributes, the number of
// parameters, and the two modules that start switched on.
TEST_F (State, NewInstanceWritesStandardOrderNoImpulseResponseAndEveryParameter)
{
    const auto xml = proc.stateXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getAttributeName (0), "ir") << "ir comes first on a tree that had neither";
    EXPECT_EQ (xml->getStringAttribute ("ir"), "");
    EXPECT_EQ (xml->getStringAttribute ("order"), "0,1,2,3,4,5,6,7,8");

    EXPECT_EQ (xml->getNumChildElements(), 61);
    // Counts the two switches actually seen. Without it the loop would still pass if neither id
    // were in the state.
    int found = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        const auto id = child->getStringAttribute ("id");
        EXPECT_NE (proc.registry->find (id), nullptr) << id;
        if (id == "fxM_dly_on" || id == "fxM_rev_on")
        {
            EXPECT_EQ (child->getDoubleAttribute ("value"), 1.0) << id;
            ++found;
        }
    }
    EXPECT_EQ (found, 2);
}

// Checks the layout byte by byte: four bytes of magic, four of length, the text, then a single
// zero.
TEST_F (State, HostDataIsMagicLengthOneLineOfTextAndATrailingZero)
{
    const auto block = saved (proc);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // The text starts at byte 8 and one zero follows it, so a block needs more than 9 bytes to
    // hold any text. The reads below rely on this.
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is stored lowest byte first. Building it by shifts gives the same number whatever
    // the byte order of the machine running the test.
    const juce::uint32 length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8) |
                                ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    // The stored length counts the text alone: the 8 header bytes and the final zero make up the 9
    // left out.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The length is passed explicitly, so a zero inside the text would be kept here and make the
    // strlen comparison below fail.
    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (std::strlen (text.c_str()), text.size()) << "no zero inside the text";
    EXPECT_NE (text.find ("<PARAMS ir=\"\" order=\"0,1,2,3,4,5,6,7,8\">"), std::string::npos);
}

// Saving, restoring into a second instance and saving again must lose nothing, even for values
// whose range conversion rounds. Restoring a state over itself must not make it drift either.
TEST_F (State, HostRoundTripReproducesTheSameBytes)
{
    set (proc, "fxM_util_gain", 3.7f);
    set (proc, "fxM_util_lp", 1234.5f); // skewed ranges too
    set (proc, "fxM_util_hp", 87.3f);
    set (proc, "fxM_rev_type", 1.0f);
    set (proc, "duck_on", 1.0f);
    set (proc, "fxM_dly_on", 0.0f);
    proc.chain.order.store (reversedOrder);
    auto tree = juce::ValueTree::fromXml (*proc.stateXml());
    // The file does not exist. Its path must still survive the round trip, because a restore keeps
    // the text whether or not the file can be loaded.
    tree.setProperty ("ir", temp.file ("gone.wav").getFullPathName(), nullptr);
    proc.applyState (tree);
    const auto original = saved (proc);

    PulsanvexFxProcessor other;
    restore (other, original);
    EXPECT_EQ (saved (other), original);
    // The undo history's own snapshot must agree as well, otherwise the restored instance could
    // see a change nobody made.
    EXPECT_EQ (other.history.capture(), proc.history.capture());
    EXPECT_EQ (other.chain.order.load(), reversedOrder);

    restore (proc, original);
    EXPECT_EQ (saved (proc), original);
}

// An LV2 host keeps the state as the framework's base64 text of these bytes,
// and sessions saved before hold that text: it is the one getBitRange reads
// six bits at a time (the lowest bit of the first byte first), character for
// character, at every length, and reads back to the same bytes.
TEST_F (State, TheBase64TextHostsKeepIsTheFrameworksCharacterForCharacter)
{
    // An independent encoder to compare with: the byte count in decimal, a dot, then one character
    // for each six bits.
    const auto reference = [] (const juce::MemoryBlock& block)
    {
        static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        juce::String text (block.getSize());
        text << ".";
        // Rounds up to whole characters. One byte is 8 bits, so (8 + 5) / 6 gives 2 characters,
        // and three bytes give 29 / 6 = 4. An empty block gives 0, leaving just "0." as its text.
        const auto chars = (block.getSize() * 8 + 5) / 6;
        for (size_t i = 0; i < chars; ++i)
            text << juce::String::charToString ((juce::juce_wchar) table[block.getBitRange (i * 6, 6)]);
        return text;
    };
    std::vector<juce::MemoryBlock> blocks { saved (proc) };
    // The fixed seed gives the same blocks on every run, so a failure can be repeated.
    juce::Random random (31);
    // Lengths 0 to 39 cover the empty block and every remainder of a division by three, which is
    // where the last character holds six, four or two real bits.
    for (size_t length = 0; length < 40; ++length)
    {
        juce::MemoryBlock block (length);
        for (size_t i = 0; i < length; ++i)
            block[i] = (char) random.nextInt (256);
        blocks.push_back (block);
    }
    for (const auto& block : blocks)
    {
        SCOPED_TRACE (block.getSize());
        const auto text = block.toBase64Encoding();
        EXPECT_EQ (text, reference (block));
        juce::MemoryBlock back;
        ASSERT_TRUE (back.fromBase64Encoding (text));
        EXPECT_EQ (back, block);
    }
}

// Host state is written without building the element tree; whatever the
// state holds, its bytes are those the framework writes for stateXml().
TEST_F (State, HostDataIsTheFrameworksTextOfTheStateElementWhateverItHolds)
{
    // The expected bytes, made the long way: build the whole element tree and let the framework
    // write it.
    const auto frameworks = [this]
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*proc.stateXml(), block);
        return block;
    };
    // Edits a copy of the current state and applies it. The assertion inside leaves only this
    // lambda when it fails, so the comparison after it still runs.
    const auto restored = [this] (const std::function<void (juce::ValueTree&)>& change)
    {
        auto tree = juce::ValueTree::fromXml (*proc.stateXml());
        change (tree);
        ASSERT_TRUE (proc.applyState (tree));
    };

    // The cases run in order on one processor, so each starts from what the earlier ones left
    // behind, including the moved parameters and the reversed order.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "a new instance", [] {} },
        { "moved parameters and order",
          [&]
          {
              set (proc, "fxM_util_gain", -7.25f);
              set (proc, "fxM_util_lp", 1234.5f);
              set (proc, "fxM_comp_atk", 0.1f);
              set (proc, "fxM_phas_fb", -0.95f);
              proc.chain.order.store (reversedOrder);
          } },
        { "a path that needs escaping",
          [&]
          {
              // The path mixes quotes, an ampersand, angle brackets, a line break and multi-byte
              // UTF-8, so both the escaping and the character encoding have to match the
              // framework's.
              restored ([] (juce::ValueTree& t)
                        { t.setProperty ("ir", "/tmp/\"a\" & <b>\n\xc3\xa9\xe2\x82\xac.wav", nullptr); });
          } },
        { "foreign content, with ir and order already on the root",
          [&]
          {
              restored (
                  [] (juce::ValueTree& t)
                  {
                      // The root is rebuilt so that "order" comes before "ir" with foreign
                      // attributes around them. The writer must keep the positions they already
                      // have rather than put them first, as it does on a new instance.
                      juce::ValueTree root ("PARAMS");
                      root.setProperty ("vendor", "x'y\"z", nullptr);
                      root.setProperty ("order", "8,7,6,5,4,3,2,1,0", nullptr);
                      root.setProperty ("ir", "", nullptr);
                      root.setProperty ("count", 12, nullptr);
                      juce::ValueTree note ("NOTE");
                      // A tab in an attribute has to be escaped, and the nested element checks
                      // that children which are not parameters are written with their own
                      // children.
                      note.setProperty ("text", "tab\there", nullptr);
                      note.appendChild (juce::ValueTree ("INNER"), nullptr);
                      root.appendChild (note, nullptr);
                      for (const auto& child : t)
                          root.appendChild (child.createCopy(), nullptr);
                      // The note is child 0, so children 5 and 6 are the fifth and sixth of the
                      // copied ones. The first gets its value as text instead of a number, the
                      // second an attribute that parameters do not normally have.
                      root.getChild (5).setProperty ("value", "0.400000005960464", nullptr);
                      root.getChild (6).setProperty ("extra", "1e3", nullptr);
                      t = root;
                  });
          } },
        { "binary data",
          [&]
          {
              // JUCE writes a binary property as base64 text under a prefixed attribute name, so
              // this case takes another path than strings and numbers do.
              restored ([] (juce::ValueTree& t)
                        { t.setProperty ("blob", juce::var (juce::MemoryBlock ("\x01\x02\x03", 3)), nullptr); });
          } },
    };
    for (const auto& [what, change] : cases)
    {
        change();
        // Saving twice against one expected block shows that a save neither changes the state nor
        // depends on being the first one.
        const auto expected = frameworks();
        EXPECT_EQ (saved (proc), expected) << what;
        EXPECT_EQ (saved (proc), expected) << what << ", saved again";
    }
}

// What a restore makes of an "order" attribute.
struct OrderCase
{
    const char* text;
    std::optional<pv::OrderList> accepted; // empty: the standard order
};

TEST_F (State, OrderListIsAcceptedOnlyAsNineDistinctStagesReadLikeAtoi)
{
    // Each item is read as atoi reads it: " 3" is 3, "x" is 0, "+1" is 1 and "8z" is 8. The result
    // must then be nine different stages from 0 to 8. So "x" passes while no other item is 0, and
    // a list with eight items, a second 7, a 9, a negative number or a trailing comma falls back.
    const OrderCase cases[] = {
        { "8,7,6,5,4,3,2,1,0", pv::OrderList { 8, 7, 6, 5, 4, 3, 2, 1, 0 } },
        { " 3,0,1,2,4,5,6,7,8", pv::OrderList { 3, 0, 1, 2, 4, 5, 6, 7, 8 } },
        { "x,2,1,3,4,5,6,7,8", pv::OrderList { 0, 2, 1, 3, 4, 5, 6, 7, 8 } },
        { "+1,0,2,3,4,5,6,7,8z", pv::OrderList { 1, 0, 2, 3, 4, 5, 6, 7, 8 } },
        { "0,1,2,3,4,5,6,7", std::nullopt },
        { "0,1,2,3,4,5,6,7,7", std::nullopt },
        { "0,1,2,3,4,5,6,7,9", std::nullopt },
        { "0,1,2,3,4,5,6,7,8,", std::nullopt },
        { "-1,0,1,2,3,4,5,6,7", std::nullopt },
        { "8,7,6,5,4,3,2,1,99999999999999999999", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Starting from the reversed order makes the fallback visible: a refused list must put the
        // standard order in place, not leave the current one alone.
        proc.chain.order.store (reversedOrder);
        auto tree = juce::ValueTree::fromXml (*proc.stateXml());
        tree.setProperty ("order", c.text, nullptr);
        proc.applyState (tree);
        EXPECT_EQ (proc.chain.order.load(), c.accepted ? pv::packOrder (*c.accepted) : pv::standardOrder);
    }

    // The same fallback applies when the attribute is absent, not just when its text is refused.
    proc.chain.order.store (reversedOrder);
    auto tree = juce::ValueTree::fromXml (*proc.stateXml());
    tree.removeProperty ("order", nullptr);
    proc.applyState (tree);
    EXPECT_EQ (proc.chain.order.load(), pv::standardOrder) << "a missing order";
}

// A restore describes the complete state. A parameter it leaves out goes to its default instead of
// keeping its current value, and an unknown id does not stop the known ones from being applied.
TEST_F (State, MissingParametersTakeTheirDefaultsAndUnknownOnesAreIgnored)
{
    set (proc, "fxM_util_gain", 6.0f);
    // Built by hand with neither "ir" nor "order", so that only the two parameters below are
    // described.
    juce::XmlElement xml ("PARAMS");
    auto* known = xml.createNewChildElement ("PARAM");
    known->setAttribute ("id", "fxM_util_pan");
    known->setAttribute ("value", 0.25);
    auto* stranger = xml.createNewChildElement ("PARAM");
    stranger->setAttribute ("id", "fxM_no_such");
    stranger->setAttribute ("value", 3.0);
    proc.applyState (juce::ValueTree::fromXml (xml));

    EXPECT_NEAR (plain (proc, "fxM_util_pan"), 0.25f, 1.0e-5f);
    // Gain was 6 before the restore and is not in the element, so it must be back at 0.
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), 0.0f, 1.0e-5f);
    EXPECT_EQ (plain (proc, "fxM_dly_on"), 0.0f) << "the declared default, not the new-instance rack";
}

// Every block here must be refused before anything is touched: parameters, order and undo history
// all stay as they were.
TEST_F (State, BadHostDataChangesNothing)
{
    set (proc, "fxM_util_gain", 6.0f);
    proc.chain.order.store (reversedOrder);
    set (proc, "fxM_util_pan", 0.5f);
    // Three ticks turn the edits above into a single undo step. That gives the history something
    // to lose if a refused block were to reset it.
    for (int i = 0; i < 3; ++i)
        proc.history.timerCallback();
    ASSERT_EQ (proc.history.undoStack.size(), 1u);
    const auto before = saved (proc);

    // The damaged blocks come from an instance with other settings. Were one of them accepted,
    // even in part, the saved bytes would differ from those taken before.
    PulsanvexFxProcessor source;
    const auto good = saved (source);
    // Returns a changed copy, so the good block stays intact for the next case.
    auto withBytes = [&] (std::function<void (juce::MemoryBlock&)> change)
    {
        auto b = good;
        change (b);
        return b;
    };
    // Builds a block with a proper magic around any text. The stored length is given separately,
    // so it need not match the text.
    auto withText = [] (const char* text, int storedLength)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        // Written lowest byte first, this number is the bytes 56 43 32 21 in hex, which spell
        // "VC2!".
        out.writeInt (0x21324356);
        out.writeInt (storedLength);
        out.write (text, std::strlen (text) + 1);
        // The stream may reserve more than it has written and trims the block on a flush. The
        // block is returned while the stream is still alive, so the trim has to happen here.
        out.flush();
        return b;
    };

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    // Sizes 0 to 8 stop inside the header or right after it, so none of them holds any text.
    for (size_t n = 0; n <= 8; ++n)
        cases.emplace_back ("short", juce::MemoryBlock (good.getData(), n));
    cases.emplace_back ("wrong magic", withBytes ([] (auto& b) { static_cast<char*> (b.getData())[0] = 'X'; }));
    cases.emplace_back ("length zero", withBytes ([] (auto& b) { std::memset (b.begin() + 4, 0, 4); }));
    // Byte 7 is the highest byte of the length, so 0x80 there sets the sign bit when the length is
    // read as a signed int.
    cases.emplace_back ("negative length", withBytes ([] (auto& b) { b[7] = (char) 0x80; }));
    // The header still announces the full length, which is now more than the block holds.
    cases.emplace_back ("cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2));
    // The text is 18 characters long, so the header is right and only the parsing can fail. In the
    // next case the length of 1 covers just the closing zero.
    cases.emplace_back ("not xml", withText ("this is not xml <<", 18));
    cases.emplace_back ("empty text", withText ("", 1));

    for (const auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        restore (proc, block);
        EXPECT_EQ (saved (proc), before);
        EXPECT_EQ (proc.history.undoStack.size(), 1u) << "a refused restore does not reset the history";
    }
    // The size is plausible on its own, so it is the null pointer that has to be noticed.
    proc.setStateInformation (nullptr, 100);
    EXPECT_EQ (saved (proc), before);
}

// A chain file is recognised by its root element. Any other root, text that is not XML, an absent
// file and a folder all return false and leave the processor as it was.
TEST_F (State, ChainFileRootIsMatchedWithoutRegardToCase)
{
    PulsanvexFxProcessor maker;
    set (maker, "fxM_util_gain", -6.0f);
    maker.chain.order.store (reversedOrder);
    ASSERT_TRUE (maker.saveChainFile (temp.file ("made.pvchain")));
    const auto text = temp.file ("made.pvchain").loadFileAsString();
    // Makes sure there is a root name to replace. Otherwise the altered files below would be plain
    // copies and prove nothing.
    ASSERT_TRUE (text.contains ("<PARAMS "));

    EXPECT_FALSE (proc.loadChainFile (writeText (temp.file ("other.pvchain"), text.replace ("PARAMS", "PRESET"))));
    EXPECT_FALSE (proc.loadChainFile (writeText (temp.file ("junk.pvchain"), "garbage")));
    EXPECT_FALSE (proc.loadChainFile (temp.file ("missing.pvchain")));
    EXPECT_FALSE (proc.loadChainFile (temp.dir));
    // Checked after all four refusals. The file made above has another order and gain, so a
    // partial load would show here.
    EXPECT_EQ (proc.chain.order.load(), pv::standardOrder);
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), 0.0f, 1.0e-5f);

    // The replacement changes both the opening and the closing tag, so the file stays well formed.
    // The PARAM elements have no S after the name and keep their capitals.
    EXPECT_TRUE (proc.loadChainFile (writeText (temp.file ("lower.pvchain"), text.replace ("PARAMS", "params"))));
    EXPECT_EQ (proc.chain.order.load(), reversedOrder);
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), -6.0f, 1.0e-5f);
}

// The name given is only a starting point: "rack.txt" has its ending replaced and "rack" gets one
// added, so both end up as rack.pvchain.
TEST_F (State, ChainFileIsAnXmlDocumentThatAlwaysEndsInPvchain)
{
    ASSERT_TRUE (proc.saveChainFile (temp.file ("rack.txt")));
    EXPECT_FALSE (temp.file ("rack.txt").exists());
    ASSERT_TRUE (temp.file ("rack.pvchain").existsAsFile());
    // Removed so that the second save has to create the file itself.
    temp.file ("rack.pvchain").deleteFile();

    ASSERT_TRUE (proc.saveChainFile (temp.file ("rack")));
    const auto text = temp.file ("rack.pvchain").loadFileAsString();
    // Unlike the single line of host data, a chain file is laid out over indented lines that end
    // in "\r\n".
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n  <PARAM "));

    // Saving does not create the parent folder here, and the failure is reported through the
    // result.
    EXPECT_FALSE (proc.saveChainFile (temp.file ("no such folder/rack")));
}

// Loading a chain joins the undo history as one more step, unlike a host restore, which clears it.
TEST_F (State, LoadingAChainIsAnUndoableChangeNotAReset)
{
    auto& h = proc.history;
    set (proc, "fxM_util_pan", 0.5f);
    for (int i = 0; i < 3; ++i)
        h.timerCallback();
    ASSERT_EQ (h.undoStack.size(), 1u);

    PulsanvexFxProcessor maker;
    set (maker, "fxM_util_gain", -6.0f);
    maker.chain.order.store (reversedOrder);
    ASSERT_TRUE (maker.saveChainFile (temp.file ("rack.pvchain")));
    ASSERT_TRUE (proc.loadChainFile (temp.file ("rack.pvchain")));

    // The load is noticed at once but becomes an undo step only after the ticks below, as the pan
    // edit did.
    EXPECT_TRUE (h.pending);
    for (int i = 0; i < 3; ++i)
        h.timerCallback();
    EXPECT_EQ (h.undoStack.size(), 2u);
    // One undo takes back the whole load: gain returns from -6 to 0, and pan, which the loaded
    // rack had at its default, returns to 0.5.
    h.undo();
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), 0.0f, 1.0e-5f);
    EXPECT_NEAR (plain (proc, "fxM_util_pan"), 0.5f, 1.0e-5f);
    EXPECT_EQ (proc.chain.order.load(), reversedOrder) << "undo never moves the module order";
}

// Points the user's documents folder at a temporary home for one test. On
// Linux JUCE resolves it from $HOME: XDG_DOCUMENTS_DIR in
// ~/.config/user-dirs.dirs when that names a folder, else ~/Documents.
class ScopedHome
{
public:
    // The old value is copied into a string, because the pointer from getenv may not outlive the
    // setenv that follows. The variable belongs to the whole process, so nothing else should be
    // reading it meanwhile.
    explicit ScopedHome (const juce::File& home)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    // An unset variable is removed again instead of being left empty, which is a different thing
    // to programs that read it.
    ~ScopedHome()
    {
        if (previous)
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }

private:
    std::optional<std::string> previous;
};

// Walks through the choice of folder: the current one when neither exists, the legacy one when it
// alone exists, and the current one as soon as it exists.
TEST_F (State, ChainFolderStaysLegacyUntilTheCurrentFolderExists)
{
#if JUCE_LINUX
    // Declared after the fixture's folder, so the old home is back in place before that folder is
    // deleted.
    ScopedHome home (temp.dir);
    const auto documents = temp.file ("Documents");
    // Must stop the test when the redirection has no effect, because the steps below create and
    // delete folders under this path.
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), documents);
    const auto current = documents.getChildFile ("Orlune Audio/Orlune FX/Chains");
    const auto legacy = documents.getChildFile ("Pulsanvex/FX Chains");

    EXPECT_EQ (PulsanvexFxProcessor::chainFolder(), current);
    EXPECT_FALSE (current.exists()) << "only saving creates the folder";

    ASSERT_TRUE (legacy.createDirectory());
    EXPECT_EQ (PulsanvexFxProcessor::chainFolder(), legacy);

    ASSERT_TRUE (current.createDirectory());
    EXPECT_EQ (PulsanvexFxProcessor::chainFolder(), current);

    ASSERT_TRUE (legacy.deleteRecursively());
    EXPECT_EQ (PulsanvexFxProcessor::chainFolder(), current);
#else
    GTEST_SKIP() << "the documents folder is redirected through $HOME on Linux only";
#endif
}

// A restore with the given "ir" attribute.
void restoreIr (PulsanvexFxProcessor& proc, const juce::String& path)
{
    // The rest of the tree is the current state, so the path is the only thing that changes.
    auto tree = juce::ValueTree::fromXml (*proc.stateXml());
    tree.setProperty ("ir", path, nullptr);
    proc.applyState (tree);
}

// Keeping the path and loading the file are separate matters. An unusable path falls back to the
// built-in sound yet is saved again, so a session opened where the file is absent does not lose
// it.
TEST_F (State, ImpulseResponsePathIsKeptAlwaysButLoadedOnlyFromARegularFile)
{
    // Opening a pipe that has no writer blocks the reader, so the kind of file must be checked
    // before it is opened.
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (temp.file ("folder.wav").createDirectory());
    // An absent file, a folder, a pipe, a device that never ends and a relative path: each must be
    // turned down for its own reason.
    const juce::String refused[] = {
        temp.file ("gone.wav").getFullPathName(),
        temp.file ("folder.wav").getFullPathName(),
        fifo.getFullPathName(),
        "/dev/zero",
        "relative/room.wav",
    };
    for (const auto& path : refused)
    {
        SCOPED_TRACE (path);
        restoreIr (proc, path);
        // Loading happens on a worker, so the name can be judged only once it has finished.
        proc.chain.waitForImpulseResponse();
        EXPECT_EQ (proc.chain.irName, "Built-in Hall");
        EXPECT_EQ (proc.currentIrPath(), path);
        EXPECT_EQ (proc.stateXml()->getStringAttribute ("ir"), path) << "a later save writes it again";
    }

    const auto room = orlune::test::writeShortImpulseResponse (temp.file ("Small Room.wav"));
    restoreIr (proc, room.getFullPathName());
    proc.chain.waitForImpulseResponse();
    EXPECT_EQ (proc.chain.irName, "Small Room");

    restoreIr (proc, "");
    proc.chain.waitForImpulseResponse();
    EXPECT_EQ (proc.currentIrPath(), "");
    EXPECT_EQ (proc.chain.irName, "Built-in Hall") << "no path: the built-in hall, as a save would say";

    // A file picked by the user behaves differently from a restored path: when it is refused, the
    // call returns false and the path is not remembered.
    EXPECT_FALSE (proc.loadImpulseResponseFile (fifo));
    EXPECT_EQ (proc.currentIrPath(), "");
    EXPECT_TRUE (proc.loadImpulseResponseFile (room));
    proc.chain.waitForImpulseResponse();
    EXPECT_EQ (proc.currentIrPath(), room.getFullPathName()) << "saved once the worker accepted it";
}

// The restoring thread records the path and leaves the loading to the worker. The path is
// therefore right at once, while the name follows after the wait.
TEST_F (State, RestoreOnAnotherThreadLeavesTheImpulseResponseToTheWorker)
{
    const auto hall = orlune::test::writeShortImpulseResponse (temp.file ("Big Hall.wav"));
    const auto plate = orlune::test::writeShortImpulseResponse (temp.file ("Plate.wav"));
    auto tree = juce::ValueTree::fromXml (*proc.stateXml());
    tree.setProperty ("ir", hall.getFullPathName(), nullptr);
    juce::MemoryBlock block;
    // Made straight from the edited tree, so the processor has not seen this path before the
    // thread restores it.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);

    std::thread host ([&] { restore (proc, block); });
    host.join();
    EXPECT_EQ (proc.currentIrPath(), hall.getFullPathName()) << "saved at once";
    proc.chain.waitForImpulseResponse();
    EXPECT_EQ (proc.chain.irName, "Big Hall");

    // A file the user picks after a restore wins over it.
    std::thread again ([&] { restore (proc, block); });
    again.join();
    // The worker may still have the hall from the restore to deal with. The later request must
    // decide both the name and the saved path.
    ASSERT_TRUE (proc.loadImpulseResponseFile (plate));
    proc.chain.waitForImpulseResponse();
    EXPECT_EQ (proc.chain.irName, "Plate");
    EXPECT_EQ (proc.currentIrPath(), plate.getFullPathName());
}

// Blocks the thread that restores state inside a parameter callback, that is
// in the middle of the restore with the parameter tree's lock held.
struct RestoreGate : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override
    {
        // Changes made on any other thread pass straight through, so only the restore under test
        // is held up.
        if (std::this_thread::get_id() != blockedThread)
            return;
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets waitUntilEntered() and release() take it. The
        // condition covers spurious wake-ups and later callbacks: once released, the gate stays
        // open.
        changed.wait (lock, [this] { return released; });
    }
    void parameterGestureChanged (int, bool) override {}

    // Returns false after ten seconds, so a restore that does not reach the callback fails the
    // test instead of hanging it.
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [this] { return entered; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    std::thread::id blockedThread; // set before that thread starts restoring
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written with the mutex held.
    bool entered = false, released = false;
};

// Runs the given number of blocks, each holding a single click. Processing is in place, so the
// buffer is cleared every time to keep the last output from becoming the next input.
int processBlocks (PulsanvexFxProcessor& proc, int count)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        proc.processBlock (buffer, midi);
    }
    return count;
}

// Shows that processBlock() waits for none of the locks a restore takes: the audio must finish
// while the restore is provably still stuck.
TEST (StateThreads, AudioKeepsRunningWhileARestoreIsStuckHalfWay)
{
    PulsanvexFxProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    PulsanvexFxProcessor source;
    set (source, "fxM_util_gain", 6.0f);
    const auto block = saved (source);

    RestoreGate gate;
    auto* gain = proc.apvts.getParameter ("fxM_util_gain");
    gain->addListener (&gate);
    std::atomic<bool> restored { false };
    // Holds the thread back until its id is in the gate. Without this hand-over the restore could
    // run past the callback before the gate knew which thread to stop.
    std::promise<void> go;
    std::thread host (
        [&, started = go.get_future()]() mutable
        {
            started.wait();
            restore (proc, block);
            restored = true;
        });
    gate.blockedThread = host.get_id();
    go.set_value();
    ASSERT_TRUE (gate.waitUntilEntered()) << "the restore never reached the gain";

    // Audio runs on while the restore holds every lock it takes; the
    // impulse-response lock is held here too.
    std::unique_lock<std::mutex> irHeld (PulsanvexFxProcessorProbe::irLock (proc));
    // 200 blocks of 256 samples are 51200 samples, about 1.07 seconds of sound at 48 kHz, so ten
    // seconds is ample unless the audio thread is blocked.
    auto audio = std::async (std::launch::async, [&] { return processBlocks (proc, 200); });
    EXPECT_EQ (audio.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    // Confirms that the restore was still held when the audio finished. Otherwise the check above
    // would say nothing about locks.
    EXPECT_FALSE (restored.load());
    // Given back before the gate opens, so that a restore needing this lock to finish cannot keep
    // host.join() waiting.
    irHeld.unlock();

    gate.release();
    host.join();
    audio.wait();
    // The gate is destroyed before the processor, so it must be unregistered here or the parameter
    // would keep a dangling pointer.
    gain->removeListener (&gate);
    EXPECT_TRUE (restored.load());
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), 6.0f, 1.0e-5f);
}

// Runs restores, saves, audio and message-thread work at the same time and counts every result
// that no single rack could have produced.
TEST (StateThreads, RestoresSavesAndAudioOnFourThreadsStayConsistent)
{
    TempFolder temp;
    const auto room = orlune::test::writeShortImpulseResponse (temp.file ("Room.wav"));

    PulsanvexFxProcessor proc;
    // This thread calls the timer callback itself, so the real timer must not add ticks of its
    // own.
    proc.history.stopTimer();
    proc.prepareToPlay (48000.0, 256);

    // Two racks to alternate between; the reverb stays off so the audio
    // thread never runs the convolution while a load is queued.
    juce::MemoryBlock racks[2];
    for (int i = 0; i < 2; ++i)
    {
        PulsanvexFxProcessor maker;
        set (maker, "fxM_rev_on", 0.0f);
        set (maker, "fxM_util_gain", i == 0 ? 3.0f : -3.0f);
        maker.chain.order.store (i == 0 ? reversedOrder : pv::standardOrder);
        auto tree = juce::ValueTree::fromXml (*maker.stateXml());
        tree.setProperty ("ir", i == 0 ? room.getFullPathName() : juce::String(), nullptr);
        // The path goes directly from the edited tree into the block, so the maker does not have
        // to load the file.
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), racks[i]);
    }

    constexpr int restores = 200;
    std::atomic<bool> done { false };
    // Worker threads only count problems, and the checks come after the joins, so all threads run
    // to the end even when something goes wrong.
    std::atomic<int> badOrders { 0 }, badSaves { 0 }, badSamples { 0 };

    std::thread host (
        [&]
        {
            for (int i = 0; i < restores; ++i)
                restore (proc, racks[i % 2]);
            done = true;
        });
    std::thread saver (
        [&]
        {
            while (!done)
            {
                const auto block = saved (proc);
                const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
                // A save that cannot be parsed becomes "?", which is neither empty nor the room's
                // path and so counts as a bad save.
                const auto ir = xml != nullptr ? xml->getStringAttribute ("ir") : juce::String ("?");
                if (ir.isNotEmpty() && ir != room.getFullPathName())
                    ++badSaves;
            }
        });
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (!done)
            {
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (i % 2, i, 0.9f);
                proc.processBlock (buffer, midi);
                // The order is read between blocks while restores replace it. It must be one whole
                // order at any moment, not a mixture of two.
                if (!isPermutation (proc.chain.order.load()))
                    ++badOrders;
                // The test is written as "not within 1" because every comparison with NaN is
                // false, so NaN samples are counted too.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (!(std::abs (buffer.getSample (ch, i)) <= 1.0f))
                            ++badSamples;
            }
        });
    // This thread plays the message thread: history ticks and the editor
    // reading the impulse response's name.
    int nameChecks = 0;
    while (!done)
    {
        proc.history.timerCallback();
        // Takes a copy while loads are still being queued. Only names belonging to one of the two
        // racks are counted, and at least one must have been seen by the end.
        const auto name = proc.chain.irName;
        nameChecks += name == "Built-in Hall" || name == "Room" ? 1 : 0;
        std::this_thread::yield();
    }
    host.join();
    saver.join();
    audio.join();
    proc.chain.waitForImpulseResponse();
    // One more tick after the last restore, so the check for an empty undo stack covers that
    // restore as well.
    proc.history.timerCallback();

    EXPECT_EQ (badOrders.load(), 0);
    EXPECT_EQ (badSaves.load(), 0);
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (nameChecks, 0);
    // The last restore was the second rack.
    EXPECT_EQ (proc.stateXml()->getStringAttribute ("order"), orderText (pv::standardOrder));
    EXPECT_EQ (proc.currentIrPath(), "");
    EXPECT_NEAR (plain (proc, "fxM_util_gain"), -3.0f, 1.0e-5f);
    // Two hundred restores with ticks in between must leave no undo steps, since a host restore
    // starts the history afresh.
    EXPECT_TRUE (proc.history.undoStack.empty());
}

// The offline renderer reads and writes chain files through the processor.
class RenderChain : public ::testing::Test
{
protected:
    struct Run
    {
        // Stays at -1 when the program cannot be started, so that case is not taken for a
        // successful run.
        int exitCode = -1;
        juce::String output;
    };

    // Writes the input file that the tests render. The folder is a member and so exists before
    // this body runs.
    RenderChain()
    {
        // A quarter second of a chord with some noise, stereo.
        juce::AudioBuffer<float> audio (2, 12000);
        juce::Random random (7);
        // The right channel's tone has twice the frequency of the left's, so the channels differ.
        // The sum stays between -0.3 and 0.35, well below full scale, and the fixed seed makes the
        // noise repeatable.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i,
                                 0.3f * std::sin (0.05f * (float) i * (float) (ch + 1)) + 0.05f * random.nextFloat());
        auto stream = std::make_unique<juce::FileOutputStream> (input());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            // A writer that was created owns the stream and deletes it, so the smart pointer must
            // let go. If creation fails, the stream still belongs to the pointer.
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    juce::File input() const { return temp.file ("in.wav"); }
    juce::String path (const char* name) const { return temp.file (name).getFullPathName(); }

    // Runs the renderer with these arguments and collects its exit code and output. The list is
    // taken by value because the program's path is put in front of it.
    Run render (juce::StringArray args) const
    {
        args.insert (0, ORLUNE_RENDER_BIN);
        juce::ChildProcess child;
        Run run;
        if (!child.start (args))
            return run;
        // Reads until the program closes its output, and only then waits for it to exit. Waiting
        // first could stall both sides if the output filled the pipe.
        run.output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        run.exitCode = (int) child.getExitCode();
        return run;
    }

    // An error must give a failing exit code and a single prefixed line. The final line end is
    // trimmed first, so any line break still found means a second line.
    void expectOneLineError (const Run& run, const char* mentions) const
    {
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("orlune-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (mentions)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
    }

    TempFolder temp;
};

// An absent file, a well-formed file with a foreign root and a folder each need their own message.
TEST_F (RenderChain, ChainThatCannotBeReadIsAClearError)
{
    expectOneLineError (render ({ "--chain", path ("missing.pvchain"), "--save-chain", path ("out") }),
                        "no such chain file");
    writeText (temp.file ("junk.pvchain"), "<notachain/>");
    expectOneLineError (render ({ "--chain", path ("junk.pvchain"), input().getFullPathName(), path ("out.wav") }),
                        "not an Orlune FX chain");
    expectOneLineError (render ({ "--chain", temp.dir.getFullPathName(), "--save-chain", path ("out") }),
                        "not a regular file");
    // A chain that cannot be read must stop the run before any output is written, both the sound
    // and the saved chain.
    EXPECT_FALSE (temp.file ("out.wav").exists());
    EXPECT_FALSE (temp.file ("out.pvchain").exists());
}

// Renders once from settings, once from the chain saved by that run, and once with neither. The
// first two must match, and the third shows that the settings can be heard at all.
TEST_F (RenderChain, SavedChainReproducesTheSameRender)
{
    const auto in = input().getFullPathName();
    const auto made =
        render ({ "--set", "input=-6", "--set", "output=-2", "--set", "fxM_dist_on=on", "--set", "fxM_rev_type=Plate",
                  "--tail", "0.2", "--save-chain", path ("rack.txt"), in, path ("a.wav") });
    ASSERT_EQ (made.exitCode, 0) << made.output;
    ASSERT_TRUE (temp.file ("rack.pvchain").existsAsFile());

    const auto again = render ({ "--chain", path ("rack.pvchain"), "--tail", "0.2", "--save-chain",
                                 path ("again.pvchain"), in, path ("b.wav") });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    const auto plainRender = render ({ "--tail", "0.2", in, path ("c.wav") });
    ASSERT_EQ (plainRender.exitCode, 0) << plainRender.output;

    juce::MemoryBlock a, b, c;
    ASSERT_TRUE (temp.file ("a.wav").loadFileAsData (a));
    ASSERT_TRUE (temp.file ("b.wav").loadFileAsData (b));
    ASSERT_TRUE (temp.file ("c.wav").loadFileAsData (c));
    // The whole files are compared, headers included, so both the length and every sample must be
    // the same.
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c) << "the chain's settings must change the sound for this test to mean anything";
    // Loading a chain and saving it again must also give the same text, so repeated saves do not
    // drift.
    EXPECT_EQ (temp.file ("again.pvchain").loadFileAsString(), temp.file ("rack.pvchain").loadFileAsString());
}

// Both runs name no sound file, so they only build and save a chain. The second replaces the input
// of -6 with 3 and must carry over the pan of 0.5 from the file.
TEST_F (RenderChain, SettingsOnTheCommandLineOverrideTheChain)
{
    ASSERT_EQ (render ({ "--set", "input=-6", "--set", "fxM_util_pan=0.5", "--save-chain", path ("base") }).exitCode,
               0);
    const auto run = render ({ "--chain", path ("base.pvchain"), "--set", "input=3", "--save-chain", path ("tweak") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto xml = juce::parseXML (temp.file ("tweak.pvchain"));
    ASSERT_NE (xml, nullptr);
    // Looking up an id that the file lacks yields 0, which is near neither expected value, so an
    // absent parameter fails the checks too.
    std::map<juce::String, double> values;
    for (auto* p : xml->getChildIterator())
        values[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    EXPECT_NEAR (values["input"], 3.0, 1.0e-4);
    EXPECT_NEAR (values["fxM_util_pan"], 0.5, 1.0e-4);
}

} // namespace
