#pragma once

#include <juce_core/juce_core.h>

namespace pv
{

// Membership in the family's shared link file (placeholder until the link lands).
class AnvexLink
{
public:
    explicit AnvexLink (const juce::String& productName) : name (productName) {}

    juce::String statusText() const { return {}; }

    juce::String name;
};

} // namespace pv
