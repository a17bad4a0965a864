/*
 * A handle is both source and target of a drag. Moved far enough, it starts a drag on its parent
 * container with its own stage number as the description; another handle accepts that number,
 * lights up while the drag hovers, and on the drop passes both numbers to onSwap.
 */
#include "ui/ModuleHandle.h"

#include "ui/Palette.h"

namespace pv::ui
{

ModuleHandle::ModuleHandle()
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void ModuleHandle::mouseDrag (const juce::MouseEvent& e)
{
    // A small wobble while clicking is not a drag.
    if (e.getDistanceFromDragStart() <= 4)
        return;

    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Every later event of the same gesture finds the operation already running.
    if (container == nullptr || container->isDragAndDropActive())
        return;

    container->startDragging (stage, this);
}

void ModuleHandle::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    if (dragOver)
    {
        g.setColour (C::orange.withAlpha ((juce::uint8) 0x59));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    g.setColour (C::textDim);
    for (const float dx : { 22.0f, 17.0f, 12.0f })
        for (const float y : { h / 2.0f - 4.0f, h / 2.0f + 1.0f })
            g.fillEllipse (w - dx, y, 2.5f, 2.5f);
}

bool ModuleHandle::isInterestedInDragSource (const SourceDetails& details)
{
    // The integer is how a handle's drag is told apart from others; the second test stops a handle
    // from accepting itself.
    return details.description.isInt() && (int) details.description != stage;
}

void ModuleHandle::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void ModuleHandle::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void ModuleHandle::itemDropped (const SourceDetails& details)
{
    // A drop may come without a drag exit, so the highlight has to be cleared here too.
    dragOver = false;
    repaint();
    if (onSwap)
        onSwap ((int) details.description, stage);
}

} // namespace pv::ui
