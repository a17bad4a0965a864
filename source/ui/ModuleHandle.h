#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pv::ui
{

// The transparent grip over a module panel's title. Dragging it onto another
// module's handle reports (dragged stage, target stage); the window then moves
// the module and lays the panels out again.
class ModuleHandle : public juce::Component, public juce::DragAndDropTarget, public juce::SettableTooltipClient
{
public:
    ModuleHandle();

    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    int stage = 0;         // the module whose panel this handle sits on
    bool dragOver = false; // an acceptable drag hovers over this handle
    std::function<void (int dragged, int target)> onSwap;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleHandle)
};

} // namespace pv::ui
