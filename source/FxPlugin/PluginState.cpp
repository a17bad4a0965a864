// Host state, chain files and the restore step shared by both.
#include "FxPlugin/PluginProcessor.h"

#include "files/RegularFile.h"
#include "files/WholeFile.h"
#include "text/OutsideText.h"
#include "ui/OnMessageThread.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace
{
// The framework's binary wrapping of state text (see copyXmlToBinary).
constexpr juce::uint32 magicXmlNumber = 0x21324356;

bool isAsciiSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One piece of an order list, read the way atoi reads it: leading white space,
// an optional sign, then decimal digits up to the first other character; no
// digits gives 0. Saturates instead of overflowing, which only matters in that
// such a value is out of range either way.
long readLikeAtoi (const std::string& piece)
{
    size_t i = 0;
    while (i < piece.size() && isAsciiSpace (piece[i]))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        negative = piece[i++] == '-';
    long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        value = value < 100000000L ? value * 10 + (piece[i] - '0') : value;
    return negative ? -value : value;
}

// Nine stage indices joined by ",", each used once; anything else is refused.
std::optional<pv::OrderWord> parseOrder (const juce::String& text)
{
    const std::string s = text.toStdString();
    pv::OrderList stages {};
    bool seen[pv::numStages] {};
    size_t count = 0, start = 0;
    while (true)
    {
        const size_t comma = s.find (',', start);
        const auto piece = s.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
        if (count == stages.size())
            return std::nullopt;
        const long v = readLikeAtoi (piece);
        if (v < 0 || v >= pv::numStages || seen[v])
            return std::nullopt;
        seen[v] = true;
        stages[count++] = (int) v;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (count != stages.size())
        return std::nullopt;
    return pv::packOrder (stages);
}
} // namespace

bool PulsanvexFxProcessor::isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
#if JUCE_WINDOWS
    struct _stat64 st;
    return _wstat64 (path.toWideCharPointer(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    return ::stat (path.toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
#endif
}

void PulsanvexFxProcessor::settlePickLocked() const
{
    if (irPickTicket == 0)
        return;
    switch (chain.impulseResponseOutcome (irPickTicket))
    {
        case pv::ConvolutionReverb::Outcome::pending: return;
        case pv::ConvolutionReverb::Outcome::accepted: irPath = irPickPath; break;
        case pv::ConvolutionReverb::Outcome::refused: break;
    }
    irPickTicket = 0;
}

juce::String PulsanvexFxProcessor::currentIrPath() const
{
    const std::lock_guard<std::mutex> lock (irLock);
    settlePickLocked();
    return irPath;
}

std::unique_ptr<juce::XmlElement> PulsanvexFxProcessor::stateXml()
{
    auto state = apvts.copyState();
    state.setProperty ("ir", currentIrPath(), nullptr);
    juce::StringArray order;
    for (int s : pv::unpackOrder (chain.order.load()))
        order.add (juce::String (s));
    state.setProperty ("order", order.joinIntoString (","), nullptr);
    return state.createXml();
}

namespace
{
// The framework's number parser adds up an exponent's digits in an int with
// no limit, which is undefined past nine of them; a float's exponent has two,
// so a text with more than four (leading zeros aside) is no float. The first
// 'e' is the one the parser would read: the digits, sign and point before an
// exponent hold none.
bool exponentFitsTheParser (const juce::String& text)
{
    const int e = text.indexOfAnyOf ("eE");
    if (e < 0)
        return true;
    auto digits = text.substring (e + 1);
    if (digits.startsWithChar ('+') || digits.startsWithChar ('-'))
        digits = digits.substring (1);
    return digits.trimCharactersAtStart ("0").initialSectionContainingOnly ("0123456789").length() <= 4;
}

// A "value" that is no finite float (nan, inf, 1e39) would reach the
// parameter as it is and the next save could not write it; such a value
// counts as missing, so the parameter takes its default.
//
// The copy keeps the state tree's own type whatever the restored root was
// called: replaceState would take the restored tag as the new type, and from
// then on every chain file (checked against that type) would be refused and
// every chain saved would carry a tag that none can load.
juce::ValueTree withFiniteValues (const juce::ValueTree& tree, const juce::Identifier& type)
{
    juce::ValueTree copy (type);
    copy.copyPropertiesAndChildrenFrom (tree, nullptr);
    for (auto child : copy)
    {
        if (!child.hasProperty ("value"))
            continue;
        const auto text = child.getProperty ("value").toString();
        if (!exponentFitsTheParser (text))
        {
            child.removeProperty ("value", nullptr);
            continue;
        }
        const double v = text.getDoubleValue();
        if (!std::isfinite (v) || std::abs (v) > (double) std::numeric_limits<float>::max())
            child.removeProperty ("value", nullptr);
    }
    return copy;
}

// What a restored state keeps is what it can write again: the caps that
// guard reading apply to what we write back too, and our writer makes more
// of some text than was read (a '"' read from a single-quoted attribute is
// written as six bytes, a CJK character as eight) and adds the parameters a
// state did not name. A state that would save beyond the caps would be
// refused on its next load, and the project would come back with defaults.
//
// So the tree as it will be written is measured first: with the "PARAM"
// children the parameter tree adds, every parameter's value at the longest
// the framework writes a number, and the order as nine digits. Content that
// is not ours (other attributes, elements, parameters named twice) is kept in
// document order as far as that written form, as a chain file and as host
// state, still passes the reader's gate; the rest is dropped.
class WriteBackBound
{
public:
    WriteBackBound (juce::ValueTree treeIn, const juce::StringArray& idsIn) : tree (std::move (treeIn)), ids (idsIn)
    {
        // The parameter tree binds each parameter to the last child naming it.
        std::map<juce::String, int> last;
        for (int c = 0; c < tree.getNumChildren(); ++c)
        {
            const auto id = tree.getChild (c).getProperty (idKey).toString();
            if (ids.contains (id))
                last[id] = c;
        }
        for (const auto& [id, c] : last)
        {
            ours.insert (c);
            named.insert (id);
            // A value the parameter takes is written again as it was read
            // unless the parameter changed it; as a number it is short.
            auto child = tree.getChild (c);
            if (child.getProperty (valueKey).toString().length() > 24)
                child.setProperty (valueKey, (double) (float) child.getProperty (valueKey).toString().getDoubleValue(),
                                   nullptr);
        }

        for (int a = 0; a < tree.getNumProperties(); ++a)
            if (const auto name = tree.getPropertyName (a); name != irKey && name != orderKey)
                foreign.push_back ({ -1, -1, name });
        for (int c = 0; c < tree.getNumChildren(); ++c)
        {
            if (ours.count (c) == 0)
            {
                foreign.push_back ({ c, -1, {} });
                continue;
            }
            const auto child = tree.getChild (c);
            for (int a = 0; a < child.getNumProperties(); ++a)
                if (const auto name = child.getPropertyName (a); name != idKey && name != valueKey)
                    foreign.push_back ({ c, -1, name });
            for (int g = 0; g < child.getNumChildren(); ++g)
                foreign.push_back ({ c, g, {} });
        }
    }

    // The tree with as much foreign content as can be written back, or
    // nothing when even our own could not be.
    std::optional<juce::ValueTree> kept()
    {
        const int all = (int) foreign.size();
        if (fits (all))
            return tree;
        if (!fits (0))
            return std::nullopt;
        int good = 0, bad = all; // the written size grows with what is kept
        while (bad - good > 1)
        {
            const int mid = good + (bad - good) / 2;
            (fits (mid) ? good : bad) = mid;
        }
        return keeping (good);
    }

private:
    struct Item
    {
        int child, grandchild; // child -1: the root; grandchild -1: an attribute or the whole child
        juce::Identifier attribute;
    };

    inline static const juce::Identifier idKey { "id" }, valueKey { "value" }, irKey { "ir" }, orderKey { "order" };

    // The first n foreign items, and all of ours; for measuring, our values
    // as the longest the parameter tree writes.
    juce::ValueTree keeping (int n, const juce::String& ourValues = {}) const
    {
        auto copy = tree.createCopy();
        if (ourValues.isNotEmpty())
            for (int c : ours)
                copy.getChild (c).setProperty (valueKey, ourValues, nullptr);
        for (int i = (int) foreign.size(); --i >= n;)
        {
            const auto& item = foreign[(size_t) i];
            auto holder = item.child < 0 ? copy : copy.getChild (item.child);
            if (item.attribute.isValid())
                holder.removeProperty (item.attribute, nullptr);
            else if (item.grandchild >= 0)
                holder.removeChild (item.grandchild, nullptr);
            else
                copy.removeChild (item.child, nullptr);
        }
        return copy;
    }

    bool fits (int n) const
    {
        // Longer than any number the parameter tree writes (serialiseDouble
        // of a float: at most 23 characters, "-1.175494350822288e-38").
        static const juce::String longestValue = juce::String::repeatedString ("0", 32);

        auto written = keeping (n, longestValue);
        written.setProperty (irKey, tree.getProperty (irKey).toString(), nullptr);
        written.setProperty (orderKey, "0,1,2,3,4,5,6,7,8", nullptr);
        for (const auto& id : ids)
            if (named.count (id) == 0)
                written.appendChild (juce::ValueTree ("PARAM", { { idKey, id }, { valueKey, longestValue } }), nullptr);

        const auto xml = written.createXml();
        return passes (*xml, juce::XmlElement::TextFormat(), pv::chainFileLimits) &&
               passes (*xml, juce::XmlElement::TextFormat().singleLine(), pv::hostStateLimits);
    }

    static bool passes (const juce::XmlElement& xml, const juce::XmlElement::TextFormat& format,
                        const pv::TextLimits& limits)
    {
        juce::MemoryOutputStream text;
        xml.writeTo (text, format);
        return pv::acceptOutsideText (text.getData(), text.getDataSize(), limits).has_value();
    }

    juce::ValueTree tree;
    const juce::StringArray& ids;
    std::set<int> ours;           // the children the parameters take their values from
    std::set<juce::String> named; // the ids of those
    std::vector<Item> foreign;
};

// Longer than any path the system opens, so no file's; and written back
// (a '"' as six bytes) it could outgrow the caps on its own.
constexpr int longestPath =
#ifdef PATH_MAX
    PATH_MAX - 1;
#else
    4095;
#endif
} // namespace

bool PulsanvexFxProcessor::applyState (const juce::ValueTree& tree, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why)
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return false;
    };
    const auto irBytes = (int) tree.getProperty ("ir").toString().getNumBytesAsUTF8();
    if (irBytes > longestPath)
        return refuse ("its impulse-response path is longer than any the system opens (" + juce::String (irBytes) +
                       " bytes)");

    juce::StringArray ids;
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->paramID);
    const auto bounded = WriteBackBound (withFiniteValues (tree, stateType), ids).kept();
    if (!bounded)
        return refuse ("it would not fit the limits on chain files when saved again");
    apvts.replaceState (*bounded);

    chain.order.exchange (parseOrder (tree.getProperty ("order").toString()).value_or (pv::standardOrder));

    // The path is kept even when its file is gone, so the next save writes it
    // again. Only an absolute path to a regular file is loaded: a relative one
    // would depend on the host's working folder. No path means the built-in
    // hall, so a state saved with it sounds the same after one with a file.
    const auto path = tree.getProperty ("ir").toString();
    const bool load = path.isEmpty() || (juce::File::isAbsolutePath (path) && isRegularFile (juce::File (path)));

    {
        const std::lock_guard<std::mutex> lock (irLock);
        irPath = path;
        irPickTicket = 0; // a restore replaces a pick still being read
    }
    if (load)
        useImpulseResponse (path);
    return true;
}

void PulsanvexFxProcessor::useImpulseResponse (const juce::String& path)
{
    if (path.isEmpty())
    {
        chain.loadBuiltInHall(); // nothing changes when the hall is in use already
        return;
    }
    // A file that holds no usable response leaves the one in use playing; the
    // chain says why in irRefusal.
    const juce::File file (path);
    if (isRegularFile (file))
        chain.loadImpulseResponse (file);
}

bool PulsanvexFxProcessor::loadImpulseResponseFile (const juce::File& file)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    // Only regular files are read: a pipe must not hang the worker. Opening
    // one to say why never waits.
    if (!isRegularFile (file))
    {
        juce::String whyNot ("not a regular file");
        pv::RegularFileStream::open (file, &whyNot);
        chain.irRefusal = file.getFileName() + " refused: " + whyNot;
        return false;
    }
    const std::lock_guard<std::mutex> lock (irLock);
    settlePickLocked(); // an earlier pick the worker took is saved from now on
    irPickTicket = chain.loadImpulseResponse (file);
    irPickPath = file.getFullPathName();
    return true;
}

namespace
{
// The characters the framework's XML writer passes through as they are; all
// others it writes as entities. A table, since a save looks up every
// character of every value.
constexpr std::array<bool, 128> plainXmlChars = []
{
    std::array<bool, 128> plain {};
    for (char c = 'a'; c <= 'z'; ++c)
        plain[(size_t) c] = true;
    for (char c = 'A'; c <= 'Z'; ++c)
        plain[(size_t) c] = true;
    for (char c = '0'; c <= '9'; ++c)
        plain[(size_t) c] = true;
    for (const char* o = " .,;:-()_+=?!$#@[]/|*%~{}'\\"; *o != 0; ++o)
        plain[(size_t) *o] = true;
    return plain;
}();

bool isPlainXmlChar (juce::uint32 c) noexcept
{
    return c < plainXmlChars.size() && plainXmlChars[c];
}

// Text in the framework's UTF-8, as its output streams write a string.
void append (std::string& out, const juce::String& text)
{
    out.append (text.toRawUTF8());
}

// An attribute's value as the framework's writer escapes it, line breaks
// included. The plain run at the start (all of most values) goes in at once.
void appendEscaped (std::string& out, const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    size_t plain = 0;
    while (isPlainXmlChar ((unsigned char) bytes[plain]))
        ++plain;
    out.append (bytes, plain);
    for (auto t = juce::String::CharPointerType (bytes + plain);;)
    {
        const auto c = (juce::uint32) t.getAndAdvance();
        if (c == 0)
            return;
        if (isPlainXmlChar (c))
            out += (char) c;
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '<')
            out += "&lt;";
        else
            out.append ("&#").append (std::to_string (c)).append (";");
    }
}
} // namespace

// The text the framework makes of a value is cached by the value's bits: its
// conversion of a number is most of what a save would cost, and between two
// saves few parameters move.
const juce::String& PulsanvexFxProcessor::SavedNumbers::textOf (const juce::var& value)
{
    const double d = (double) value;
    std::uint64_t bits = 0;
    std::memcpy (&bits, &d, sizeof bits);
    if (const auto found = texts.find (bits); found != texts.end())
        return found->second;
    if (texts.size() >= 4096)
        texts.clear();
    return texts.emplace (bits, value.toString()).first->second;
}

// The element as the framework writes a tree (createXml, then its one-line
// text), with "ir" and "order" set on the root as stateXml sets them. False,
// with nothing to rely on in `out`, for a tree holding binary data, whose
// attribute names the framework makes up itself.
bool PulsanvexFxProcessor::writeStateElement (std::string& out, const juce::ValueTree& tree, const juce::String* ir,
                                              const juce::String* order)
{
    static const juce::Identifier irKey ("ir"), orderKey ("order");
    const auto writeAttribute = [&out] (const juce::Identifier& name, const juce::String& text)
    {
        out += ' ';
        append (out, name.toString());
        out += "=\"";
        appendEscaped (out, text);
        out += '"';
    };

    out += '<';
    append (out, tree.getType().toString());
    bool irWritten = false, orderWritten = false;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        if (ir != nullptr && name == irKey)
        {
            // Set on a copy, an equal value would have been kept as it was.
            if (!value.isString())
                return false;
            writeAttribute (name, *ir);
            irWritten = true;
        }
        else if (order != nullptr && name == orderKey)
        {
            if (!value.isString())
                return false;
            writeAttribute (name, *order);
            orderWritten = true;
        }
        else if (value.isBinaryData() || value.isObject() || value.isArray() || value.isMethod())
            return false;
        else if (value.isDouble())
            writeAttribute (name, savedNumbers.textOf (value));
        else
            writeAttribute (name, value.toString());
    }
    if (ir != nullptr && !irWritten)
        writeAttribute (irKey, *ir);
    if (order != nullptr && !orderWritten)
        writeAttribute (orderKey, *order);

    if (tree.getNumChildren() == 0)
    {
        out += "/>";
        return true;
    }
    out += '>';
    for (const auto& child : tree)
        if (!writeStateElement (out, child, nullptr, nullptr))
            return false;
    out += "</";
    append (out, tree.getType().toString());
    out += '>';
    return true;
}

void PulsanvexFxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // What copyXmlToBinary writes for stateXml(), without building either
    // the element tree or a second copy of every value's text.
    const auto state = apvts.copyState();
    const auto ir = currentIrPath();
    juce::String order;
    for (int s : pv::unpackOrder (chain.order.load()))
        order << (order.isEmpty() ? "" : ",") << s;

    std::string text;
    bool written = false;
    {
        const std::lock_guard<std::mutex> lock (savedNumbers.lock);
        text.reserve (savedNumbers.lastLength + 64);
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
        written = state.isValid() && writeStateElement (text, state, &ir, &order);
        savedNumbers.lastLength = text.size();
    }
    if (!written)
    {
        if (auto xml = stateXml())
            copyXmlToBinary (*xml, destData);
        return;
    }
    // The framework's wrapping: its magic number, the text's length, the
    // text and a closing zero.
    destData.setSize (text.size() + 9);
    auto* bytes = static_cast<char*> (destData.getData());
    const juce::uint32 header[] = { juce::ByteOrder::swapIfBigEndian (magicXmlNumber),
                                    juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    std::memcpy (bytes, header, sizeof header);
    std::memcpy (bytes + 8, text.data(), text.size());
    bytes[text.size() + 8] = 0;
}

void PulsanvexFxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's binary wrapping, read as getXmlFromBinary reads it (the
    // stored length, limited to the bytes there are), but the text goes
    // through the same gate and limits as every other text from outside.
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return;
    const auto stored = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored <= 0)
        return;
    const auto text =
        pv::acceptOutsideText (bytes + 8, (size_t) juce::jmin (sizeInBytes - 8, stored), pv::hostStateLimits);
    if (!text)
        return;
    const auto xml = juce::parseXML (*text);
    if (xml == nullptr)
        return;
    const auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid() || !applyState (tree))
        return;

    // The loaded settings are the new starting point of the history.
    if (pv::onMessageThread())
        history.doReset();
    else
        history.requestReset();
}

juce::File PulsanvexFxProcessor::chainFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto current = documents.getChildFile ("Orlune Audio/Orlune FX/Chains");
    const auto legacy = documents.getChildFile ("Pulsanvex/FX Chains");
    // Chains saved before the rename stay where they are until the new folder exists.
    return legacy.isDirectory() && !current.exists() ? legacy : current;
}

bool PulsanvexFxProcessor::saveChainFile (const juce::File& file, juce::String* whyNot)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    const auto xml = stateXml();
    if (xml == nullptr)
        return false;
    // The text writeTo (File) would write, but whole or not at all: on a
    // nearly full disk the framework's stream keeps a shortened file.
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());
    return pv::writeWholeFile (file.withFileExtension ("pvchain"), text.getData(), text.getDataSize(), whyNot);
}

bool PulsanvexFxProcessor::loadChainFile (const juce::File& file, juce::String* whyNot)
{
    ORLUNE_ASSERT_MESSAGE_THREAD();
    const auto refuse = [whyNot] (const juce::String& why)
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return false;
    };
    // Parsed from text, not from the file: a document parsed from a file may
    // pull in external entities relative to it, and a chain from someone else
    // must not make the plug-in read other files.
    juce::String why;
    const auto text = pv::readOutsideText (file, pv::chainFileLimits, &why);
    if (!text)
        return refuse (why);
    juce::XmlDocument document (*text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr)
        return refuse ("it is not well-formed XML (" + document.getLastParseError() + ")");
    if (!xml->hasTagName (stateType))
        return refuse ("not an Orlune FX chain (its root element is <" + xml->getTagName() + ">, not <" +
                       juce::String (stateType) + ">)");
    const auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return refuse ("it holds no element");
    return applyState (tree, whyNot);
}
