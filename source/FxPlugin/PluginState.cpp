// Host state, chain files and the restore step shared by both.
#include "FxPlugin/PluginProcessor.h"

#include "files/RegularFile.h"
#include "text/OutsideText.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace
{
// The framework's binary wrapping of state text (see copyXmlToBinary).
constexpr juce::uint32 magicXmlNumber = 0x21324356;

bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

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
} // namespace

void PulsanvexFxProcessor::applyState (const juce::ValueTree& tree)
{
    apvts.replaceState (withFiniteValues (tree, stateType));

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

void PulsanvexFxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = stateXml())
        copyXmlToBinary (*xml, destData);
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
    if (!tree.isValid())
        return;
    applyState (tree);

    // The loaded settings are the new starting point of the history.
    if (onMessageThread())
        history.doReset();
    else
        history.resetRequested.store (true);
}

juce::File PulsanvexFxProcessor::chainFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto current = documents.getChildFile ("Orlune Audio/Orlune FX/Chains");
    const auto legacy = documents.getChildFile ("Pulsanvex/FX Chains");
    // Chains saved before the rename stay where they are until the new folder exists.
    return legacy.isDirectory() && !current.exists() ? legacy : current;
}

bool PulsanvexFxProcessor::saveChainFile (const juce::File& file)
{
    const auto xml = stateXml();
    return xml != nullptr && xml->writeTo (file.withFileExtension ("pvchain"));
}

bool PulsanvexFxProcessor::loadChainFile (const juce::File& file)
{
    // Parsed from text, not from the file: a document parsed from a file may
    // pull in external entities relative to it, and a chain from someone else
    // must not make the plug-in read other files.
    const auto text = pv::readOutsideText (file, pv::chainFileLimits);
    if (!text)
        return false;
    const auto xml = juce::XmlDocument (*text).getDocumentElement();
    if (xml == nullptr || !xml->hasTagName (stateType))
        return false;
    const auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return false;
    applyState (tree);
    return true;
}
