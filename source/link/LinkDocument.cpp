// The link file's document: reading it, the merge step of an update, and the
// form it is written in.
#include "link/AnvexLink.h"
#include "text/OutsideText.h"

#include <initializer_list>

namespace pv
{

namespace
{
bool isTag (const juce::XmlElement& e, const char* tag)
{
    return e.getTagName().equalsIgnoreCase (tag);
}

bool isOneOf (const juce::String& s, std::initializer_list<const char*> names)
{
    for (const auto* n : names)
        if (s == n)
            return true;
    return false;
}

const std::initializer_list<const char*> memberAttributes { "id", "name", "linked", "seen" };
// In the order they go when even the instances' entries do not fit.
const std::initializer_list<const char*> sharedAttributes { "from", "stamp", "scale", "key" };

juce::MemoryBlock serialise (const juce::XmlElement& root)
{
    juce::MemoryOutputStream out;
    root.writeTo (out);
    return out.getMemoryBlock();
}

bool loadsAgain (const juce::MemoryBlock& bytes)
{
    return pv::acceptOutsideText (bytes.getData(), bytes.getSize(), pv::linkFileLimits).has_value();
}

// What the reader's caps count: bytes as written, elements, attributes.
struct Weight
{
    double bytes = 0.0, elements = 0.0, attributes = 0.0;

    bool exceeds (const Weight& budget) const
    {
        return bytes > budget.bytes || elements > budget.elements || attributes > budget.attributes;
    }
    void remove (const Weight& w)
    {
        bytes -= w.bytes;
        elements -= w.elements;
        attributes -= w.attributes;
    }
};

void count (const juce::XmlElement& e, Weight& w)
{
    if (e.isTextElement())
        return;
    w.elements += 1.0;
    w.attributes += e.getNumAttributes();
    for (auto* c : e.getChildIterator())
        count (*c, w);
}

juce::XmlElement::TextFormat compact()
{
    return juce::XmlElement::TextFormat().withoutHeader().singleLine();
}

// One piece of the document that may be cut to make it fit: a child element
// (or text) of `parent`, or one of its attributes.
struct Cut
{
    juce::XmlElement* parent;
    juce::XmlElement* child;
    juce::String attribute;
    int depth; // of the parent: 0 for the root

    // As written, at most: the text itself, and for an attribute the line
    // break and indentation that wrapping may put before it.
    Weight weight() const
    {
        Weight w;
        if (child != nullptr)
        {
            count (*child, w);
            const auto text = child->isTextElement() ? child->getText() : child->toString (compact());
            juce::XmlElement probe ("x");
            if (child->isTextElement())
                probe.addTextElement (text);
            w.bytes = child->isTextElement() ? (double) probe.toString (compact()).length() - 7.0
                                             : (double) text.length() + 2.0 * (depth + 1) + 2.0;
            // Nested elements each start a line of their own.
            w.bytes += (2.0 * (depth + 2) + 2.0) * juce::jmax (0.0, w.elements - 1.0);
        }
        else
        {
            juce::XmlElement probe ("x");
            probe.setAttribute (attribute, parent->getStringAttribute (attribute));
            w.attributes = 1.0;
            w.bytes = (double) probe.toString (compact()).length() - 4.0 + 2.0 + 2.0 * depth +
                      parent->getTagName().length() + 1.0;
        }
        return w;
    }

    void apply() const
    {
        if (child != nullptr)
            parent->removeChildElement (child, true);
        else
            parent->removeAttribute (attribute);
    }
};

// The first attribute of `e` whose name is not one of `kept`; attributes are
// walked from the front, where the cuts happen, so each look is short.
juce::String firstAttributeBesides (const juce::XmlElement& e, std::initializer_list<const char*> kept)
{
    for (int i = 0;; ++i)
    {
        const auto& attribute = e.getAttributeName (i);
        if (attribute.isEmpty() || !isOneOf (attribute, kept))
            return attribute;
    }
}

// The next piece to go, as the document now stands: foreign elements and text
// at the root, then foreign root attributes, then what other writers added
// to the instances' entries, then the entries of other instances, last the
// shared key. Within each, the first in the document goes first (the newest
// additions, appended last, stay longest).
std::optional<Cut> nextCut (juce::XmlElement& root, const juce::StringArray& ownIds)
{
    for (auto* c : root.getChildIterator())
        if (c->isTextElement() || !isTag (*c, "Member"))
            return Cut { &root, c, {}, 0 };

    if (const auto attribute = firstAttributeBesides (root, sharedAttributes); attribute.isNotEmpty())
        return Cut { &root, nullptr, attribute, 0 };

    for (auto* m : root.getChildIterator())
    {
        if (auto* inner = m->getFirstChildElement())
            return Cut { m, inner, {}, 1 };
        if (const auto attribute = firstAttributeBesides (*m, memberAttributes); attribute.isNotEmpty())
            return Cut { m, nullptr, attribute, 1 };
    }

    for (auto* m : root.getChildIterator())
        if (!ownIds.contains (m->getStringAttribute ("id")))
            return Cut { &root, m, {}, 0 };

    for (const auto* a : sharedAttributes)
        if (root.hasAttribute (a))
            return Cut { &root, nullptr, a, 0 };
    return std::nullopt;
}
} // namespace

std::unique_ptr<juce::XmlElement> AnvexLink::readDocument (const juce::File& file)
{
    // Every instance on the machine reads this file twice a second, so a file
    // that is a pipe, a device, huge, or deep enough to overflow the parser's
    // recursion counts as unreadable before the parser sees any of it.
    const auto text = pv::readOutsideText (file, pv::linkFileLimits);
    if (!text)
        return nullptr;

    // Only the opening tag is parsed first, so a foreign file's body is not
    // parsed. (Compared here rather than with hasTagName, which asserts on a
    // match that differs in case.)
    juce::XmlDocument doc (*text);
    const auto outer = doc.getDocumentElement (true);
    if (outer == nullptr || !isTag (*outer, "AnvexLink"))
        return nullptr;

    auto root = doc.getDocumentElement (false);
    if (root == nullptr || !isTag (*root, "AnvexLink"))
        return nullptr;
    return root;
}

std::vector<AnvexLink::Member> AnvexLink::refreshDocument (juce::XmlElement& root, const juce::String& ownId,
                                                           const juce::String& ownName, juce::int64 now, bool leaving)
{
    std::vector<Member> live;
    std::vector<juce::XmlElement*> stale;
    juce::XmlElement* own = nullptr;

    for (auto* child : root.getChildIterator())
    {
        if (!isTag (*child, "Member"))
            continue;

        if (child->getStringAttribute ("id") == ownId)
        {
            own = child;
            continue;
        }

        // Written as "seen >= now - limit" rather than "now - seen <= limit" so
        // a wild "seen" cannot overflow. A time a little ahead of now is live
        // (a writer's clock a moment ahead); one further ahead would keep a
        // vanished instance listed for ever, so it counts as stale.
        const auto seen = child->getStringAttribute ("seen").getLargeIntValue();
        const bool tooFarAhead = seen > now && (juce::uint64) seen - (juce::uint64) now > (juce::uint64) aheadLimitMs;
        if (seen >= now - staleAfterMs && !tooFarAhead)
            live.push_back ({ child->getStringAttribute ("name") });
        else
            stale.push_back (child);
    }

    for (auto* e : stale)
        root.removeChildElement (e, true);

    if (leaving)
    {
        if (own != nullptr)
            root.removeChildElement (own, true);
        return live;
    }

    if (own == nullptr)
        own = root.createNewChildElement ("Member");

    // setAttribute overwrites an attribute where it stands and appends a new
    // one, so a fresh entry reads id, name, linked, seen.
    own->setAttribute ("id", ownId);
    own->setAttribute ("name", ownName);
    own->setAttribute ("linked", "0");
    own->setAttribute ("seen", juce::String (now));
    return live;
}

std::optional<juce::MemoryBlock> AnvexLink::writtenForm (juce::XmlElement& root, const juce::StringArray& ownIds)
{
    auto bytes = serialise (root);
    if (loadsAgain (bytes))
        return bytes;

    // Cut by estimate to a share of each cap, then measure the written form
    // again; each round aims lower, so the rounds are few.
    Weight total;
    count (root, total);
    for (double share = 0.95;; share *= 0.8)
    {
        total.bytes = (double) bytes.getSize();
        const Weight budget { share * (double) linkFileLimits.maxBytes, share * linkFileLimits.maxElements,
                              share * linkFileLimits.maxAttributes };
        do
        {
            const auto cut = nextCut (root, ownIds);
            if (!cut)
                return std::nullopt;
            total.remove (cut->weight());
            cut->apply();
        } while (total.exceeds (budget));

        bytes = serialise (root);
        if (loadsAgain (bytes))
            return bytes;
    }
}

} // namespace pv
