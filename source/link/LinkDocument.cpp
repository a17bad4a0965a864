// The link file's document: reading it and the merge step of an update.
#include "link/AnvexLink.h"
#include "text/OutsideText.h"

namespace pv
{

namespace
{
bool isTag (const juce::XmlElement& e, const char* tag)
{
    return e.getTagName().equalsIgnoreCase (tag);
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

} // namespace pv
