// Reordering modules by dragging their titles. The drags run through the
// framework's real mouse dispatch and drag-and-drop container, on a window
// whose peer is a headless stand-in (support/HeadlessWindow.h).
#include "ui/ModuleHandle.h"
#include "support/HeadlessWindow.h"
#include "support/Offscreen.h"
#include "ui/ModuleReorder.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orlune::test;

namespace
{

// Unpacks the order word so that a failed comparison shows a list of stages. The first entry of
// the list is the word's lowest hex digit: 0x876543210 unpacks to 0, 1, 2 and so on up to 8.
pv::OrderList listOf (pv::OrderWord w)
{
    return pv::unpackOrder (w);
}

// A small stand-in for the window: three module titles stacked in a column,
// wired to the order word the way the window wires them.
struct Rack : HeadlessWindow, juce::DragAndDropContainer
{
    // The titles fill x 10 to 210 and start at y 10, 50 and 90, each 22 high. That leaves gaps of
    // 18 pixels, such as y 32 to 50, where the tests can release over no title.
    Rack()
    {
        // The three stages are 0, 4 and 8, so they are not neighbours in the standard order: a
        // drop between two titles also has to carry the module past the ones not shown here.
        const int stages[] = { pv::stageDistortion, pv::stageDelay, pv::stageUtility };
        for (int i = 0; i < 3; ++i)
        {
            auto& h = handles[(size_t) i];
            h.stage = stages[i];
            // Records the pair before changing the order, so a test can tell a drop that was
            // reported from one that merely left the order as it was. The callback captures this,
            // which holds because the handles are members of the same rack.
            h.onSwap = [this] (int dragged, int target)
            {
                swaps.emplace_back (dragged, target);
                pv::ui::reorderModules (order, dragged, target);
            };
            addAndMakeVisible (h);
            h.setBounds (10, 10 + 40 * i, 200, 22);
        }
        open (220, 200);
    }

    // The release point lies right of and below all three titles, so ending the drag here reaches
    // no drop target and onSwap is not called during destruction.
    ~Rack() override
    {
        // End any drag still in flight while the handles exist.
        release ({ 215.0f, 195.0f });
    }

    // Called by the container when a drag really begins, so the count tells a drag from mouse
    // movement that stayed below the threshold.
    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&) override { ++started; }

    // The handles are direct children of the window, so their bounds are already in the window
    // coordinates that press, moveTo and release take. The first title's centre is 110, 21.
    static juce::Point<float> on (const pv::ui::ModuleHandle& h, float dx = 0.0f, float dy = 0.0f)
    {
        return h.getBounds().toFloat().getCentre().translated (dx, dy);
    }

    pv::ui::ModuleHandle& distortion() { return handles[0]; }
    pv::ui::ModuleHandle& delay() { return handles[1]; }
    pv::ui::ModuleHandle& utility() { return handles[2]; }

    std::array<pv::ui::ModuleHandle, 3> handles;
    std::atomic<pv::OrderWord> order { pv::standardOrder };
    std::vector<std::pair<int, int>> swaps;
    int started = 0;
};

TEST (ModuleHandle, DragStartsOnlyBeyondFourPixelsAndOnlyOnce)
{
    // The offsets are from the press point. 3, 3 is about 4.24 pixels away and still must not
    // start a drag, while 3, 4 is exactly 5 away and must.
    const struct
    {
        float dx, dy;
        int started;
    } cases[] = { { 4, 0, 0 }, { 0, -4, 0 }, { 3, 3, 0 }, { 5, 0, 1 }, { 3, 4, 1 }, { 0, 5, 1 } };

    for (const auto& c : cases)
    {
        Rack rack;
        rack.press (Rack::on (rack.distortion()));
        rack.moveTo (Rack::on (rack.distortion(), c.dx, c.dy));
        EXPECT_EQ (rack.started, c.started) << c.dx << ", " << c.dy;
        EXPECT_EQ (rack.isDragAndDropActive(), c.started == 1) << c.dx << ", " << c.dy;

        // Further movement in the same gesture does not start another drag.
        rack.moveTo (Rack::on (rack.distortion(), 40, 0));
        // By now even the cases that stayed below the threshold have moved 40 pixels, so the
        // expected count is 1 for each case, whether the drag began at the first movement or the
        // second.
        rack.moveTo (Rack::on (rack.distortion(), 60, 2));
        EXPECT_EQ (rack.started, 1) << c.dx << ", " << c.dy;
        EXPECT_EQ (rack.getNumCurrentDrags(), 1);
        EXPECT_EQ (rack.getCurrentDragDescription(), juce::var (pv::stageDistortion));
    }
}

TEST (ModuleHandle, HighlightsWhileAnotherModuleHoversButNeverForItself)
{
    Rack rack;
    // The drag stays in flight for the whole test; the rack's destructor ends it.
    rack.press (Rack::on (rack.distortion()));
    rack.moveTo (Rack::on (rack.distortion(), 20, 0));
    ASSERT_EQ (rack.started, 1);
    EXPECT_FALSE (rack.distortion().dragOver) << "over its own title";

    // Taken while the drag is already running but not yet over this handle, so the two pictures
    // differ only by the hover.
    const auto plain = renderOnWhite (rack.delay());
    rack.moveTo (Rack::on (rack.delay()));
    EXPECT_TRUE (rack.delay().dragOver);
    EXPECT_FALSE (rack.utility().dragOver);
    const auto lit = renderOnWhite (rack.delay());
    keepSnapshot (lit, "handle-drag-over");

    // Orange over the whole handle, the grip drawn on top.
    const auto tint = juce::Colours::white.overlaidWith (pv::ui::C::orange.withAlpha ((juce::uint8) 0x59));
    // Both points are local to the 200 by 22 handle: 20, 11 is bare background at the left, and
    // 179, 8 lies on the grip near the right end. The tint's alpha 0x59 is 89 of 255, about 35
    // percent, so a dark grip stays below the brightness limit.
    EXPECT_EQ (plain.getPixelAt (20, 11), juce::Colours::white);
    EXPECT_TRUE (sameColour (lit.getPixelAt (20, 11), tint, 2)) << lit.getPixelAt (20, 11).toString();
    EXPECT_LT (lit.getPixelAt (200 - 21, 11 - 3).getBrightness(), 0.6f) << "grip";

    rack.moveTo (Rack::on (rack.delay(), 0, 20)); // into the gap between titles
    EXPECT_FALSE (rack.delay().dragOver);
    rack.moveTo (Rack::on (rack.distortion()));
    EXPECT_FALSE (rack.distortion().dragOver);
}

TEST (ModuleHandle, DropReportsDraggedAndTargetAndMovesTheModule)
{
    Rack rack;
    rack.press (Rack::on (rack.distortion()));
    // Ten pixels along its own title start the drag before the pointer goes to the target.
    rack.moveTo (Rack::on (rack.distortion(), 10, 0));
    rack.moveTo (Rack::on (rack.delay()));
    rack.release (Rack::on (rack.delay()));

    ASSERT_EQ (rack.swaps.size(), 1u);
    EXPECT_EQ (rack.swaps[0], std::make_pair ((int) pv::stageDistortion, (int) pv::stageDelay));
    EXPECT_FALSE (rack.delay().dragOver);
    EXPECT_EQ (listOf (rack.order.load()), (pv::OrderList { 1, 2, 3, 4, 0, 5, 6, 7, 8 }));
}

TEST (ModuleHandle, DropOnItselfOrOutsideEveryTitleChangesNothing)
{
    // Both end points are more than four pixels from the press, so a drag does start and only the
    // drop is refused. With 20 the pointer ends at y 41, between the first title's bottom at 32
    // and the next one's top at 50.
    for (const float endY : { 0.0f /* own title */, 20.0f /* the gap below it */ })
    {
        Rack rack;
        rack.press (Rack::on (rack.distortion()));
        rack.moveTo (Rack::on (rack.distortion(), 10, endY));
        rack.release (Rack::on (rack.distortion(), 10, endY));
        EXPECT_EQ (rack.started, 1);
        EXPECT_TRUE (rack.swaps.empty());
        EXPECT_EQ (rack.order.load(), pv::standardOrder);
    }
}

// The target side on its own, the way the container calls it.
TEST (ModuleHandle, AcceptsOnlyAnotherModulesStageAsDragDescription)
{
    pv::ui::ModuleHandle handle;
    // Only an int other than the handle's own stage counts. The text "3", the double 3.0 and an
    // empty var are refused although two of them would convert to 3, so drags of other kinds are
    // not taken for modules.
    handle.stage = 5;
    juce::Component source;
    const auto details = [&] (const juce::var& d) { return juce::DragAndDropTarget::SourceDetails (d, &source, {}); };

    EXPECT_TRUE (handle.isInterestedInDragSource (details (3)));
    EXPECT_FALSE (handle.isInterestedInDragSource (details (5)));
    EXPECT_FALSE (handle.isInterestedInDragSource (details ("3")));
    EXPECT_FALSE (handle.isInterestedInDragSource (details (3.0)));
    EXPECT_FALSE (handle.isInterestedInDragSource (details ({})));

    // Without a swap callback a drop only clears the highlight.
    handle.itemDragEnter (details (3));
    EXPECT_TRUE (handle.dragOver);
    handle.itemDropped (details (3));
    EXPECT_FALSE (handle.dragOver);
}

TEST (ModuleHandle, ShowsTheDraggingHandCursor)
{
    pv::ui::ModuleHandle handle;
    EXPECT_EQ (handle.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
}

// ---------------------------------------------------------------- the order word

TEST (ModuleOrderEdits, ReorderMovesTheDraggedModuleToTheTargetsPlace)
{
    // The dragged module takes the slot the target had, and the modules between shift by one.
    // Utility (8) dropped on Chorus (2) lands in slot 2 and pushes 2 to 7 one slot on; Distortion
    // (0) dropped on Delay (4) lands in slot 4 and pulls 1 to 4 one slot back.
    const struct
    {
        int dragged, target;
        pv::OrderList expected;
    } cases[] = {
        { pv::stageDistortion, pv::stageDelay, { 1, 2, 3, 4, 0, 5, 6, 7, 8 } }, // towards the end: after it
        { pv::stageUtility, pv::stageChorus, { 0, 1, 8, 2, 3, 4, 5, 6, 7 } },   // towards the start: before it
        { pv::stageReverb, pv::stageReverb, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },    // onto itself: no change
    };
    for (const auto& c : cases)
    {
        std::atomic<pv::OrderWord> order { pv::standardOrder };
        // The return value must be the word that was stored, so a caller can use it without
        // loading the atomic again.
        const auto returned = pv::ui::reorderModules (order, c.dragged, c.target);
        EXPECT_EQ (listOf (order.load()), c.expected) << c.dragged << " on " << c.target;
        EXPECT_EQ (returned, order.load());
    }
}

TEST (ModuleOrderEdits, ReorderStartsFromTheCurrentOrder)
{
    std::atomic<pv::OrderWord> order { pv::standardOrder };
    // This gives 1, 2, 3, 4, 0, 5 and so on. Stage 0 then moves back from slot 4 to slot 0, where
    // the Shifter (1) is, which restores the standard order. Had the second call started from the
    // standard order, the result would begin 1, 0, 2.
    pv::ui::reorderModules (order, pv::stageDistortion, pv::stageDelay);
    pv::ui::reorderModules (order, pv::stageDistortion, pv::stageShifter); // now back towards the start
    EXPECT_EQ (listOf (order.load()), (pv::OrderList { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
}

TEST (ModuleOrderEdits, ResetPutsTheStandardOrderBackWhateverItWas)
{
    // Starts from the full reversal, in which only stage 4 is already in its standard slot. The
    // second reset shows that resetting a standard order leaves it alone.
    std::atomic<pv::OrderWord> order { pv::packOrder ({ 8, 7, 6, 5, 4, 3, 2, 1, 0 }) };
    EXPECT_EQ (pv::ui::resetModuleOrder (order), pv::standardOrder);
    EXPECT_EQ (order.load(), 0x876543210ull);
    EXPECT_EQ (pv::ui::resetModuleOrder (order), pv::standardOrder);
    EXPECT_EQ (order.load(), 0x876543210ull);
}

} // namespace
