// The link file's document: reading it and the merge step of an update.
#include "link/AnvexLink.h"
#include "text/XmlText.h"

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
    if (!file.existsAsFile())
        return nullptr;

    // Only the opening tag is parsed first, so a foreign file's body is not
    // parsed. (Compared here rather than with hasTagName, which asserts on a
    // match that differs in case.)
    // Text that the framework's XML parser would read past the end of, or
    // never finish, counts as unreadable.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes) || !pv::isParseableXmlText (bytes.getData(), bytes.getSize()))
        return nullptr;
    juce::XmlDocument doc (bytes.toString());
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
        // a wild "seen" cannot overflow; a time in the future counts as live.
        const auto seen = child->getStringAttribute ("seen").getLargeIntValue();
        if (seen >= now - staleAfterMs)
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
