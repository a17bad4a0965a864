#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pv::ui
{

// The framed pocket behind a group of controls, with its title in a dark
// badge. The controls themselves are the editor's children, not the panel's,
// so the panel lets every click through to the editor behind it.
class Panel : public juce::Component
{
public:
    explicit Panel (juce::String titleText);
    void paint (juce::Graphics& g) override;

    // A module switched off: a greyer pocket and a grey badge.
    void setDimmed (bool dimmed);
    bool isDimmed() const { return dimmed; }
    // Where the title badge ends, from the panel's left edge.
    float badgeRight() const;
    // The title grows with the window's text.
    void setTextScale (float scale);

    // Kept as given; drawn in capitals.
    juce::String title;

private:
    bool dimmed = false;
    float textScale = 1.0f;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

} // namespace pv::ui
