#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace pv::ui::flow
{

// How the window lines controls up inside a panel. A module panel is a grid of
// equal cells: a knob or a switch takes one, a drop-down as many as its
// longest entry needs, so every entry reads in full. A section (Motion, Duck)
// is one row in which every control gets at least what it asks for when the
// row is wide enough.

constexpr int spacing = 4;        // between neighbouring controls and rows
constexpr int captionHeight = 14; // a knob's caption under its ring, at the first size
constexpr int largestKnob = 120;  // a knob's square area stops growing here
constexpr int standardColumns = 5, fewestColumns = 3, mostColumns = 10;
constexpr int largestSectionGrowth = 40; // a section control grows at most this much past what it asks for
constexpr float squeezedCaption = 0.8f;  // a knob caption in a crowded section row

// Width of k neighbouring cells of width u.
inline int spanWidth (int k, int u)
{
    return k * u + (k - 1) * spacing;
}

// The width a control asks for: a drop-down its longest entry, a switch its
// caption; 0 for a knob, which takes whatever square it is given.
int naturalWidth (juce::Component& control);

// Cells of width u a control of the given natural width needs, 1 to columns.
int cellsFor (int naturalWidth, int u, int columns);

// One panel's controls for a given number of columns.
struct PanelPlan
{
    int cell = 0;             // cell width
    std::vector<int> cells;   // cells each control takes
    std::vector<int> natural; // what each asks for (0: a knob, which fills its cell)
    std::vector<int> row;     // the row each control stands in
    int rows = 0;
    int controlHeight = 0; // every control of the panel, knob and caption
    int knob = 0;          // side of a knob's square area
};

// Rows are filled in list order up to an even share of all cells, so a panel
// that needs two rows gets two of about the same length instead of a full row
// and a lone knob. The control height is what a square knob of the cell's
// width needs, as far as the area's height allows.
PanelPlan planPanel (const std::vector<int>& naturalWidths, int columns, int innerWidth, int areaHeight,
                     int caption = captionHeight);

// The number of columns for all panels: five, unless another count gives the
// smallest knob of the rack a quarter more room without cutting a drop-down
// short. A wide, short window thus puts two-row panels into one longer row
// instead of halving their knobs, and a narrow, tall one stacks them.
int bestColumns (const std::vector<std::vector<int>>& naturalWidthsPerPanel, int innerWidth, int areaHeight,
                 int caption = captionHeight);

// Places controls (null entries skipped) by a plan made from their natural
// widths. The block of rows is centred in the area below the title strip as
// if it had alignedRows rows (at least the plan's), and a panel with fewer
// rows fills the lowest ones: so the knob rows of panels side by side line up.
void placePanel (const std::vector<juce::Component*>& controls, const PanelPlan& plan, juce::Rectangle<int> area,
                 int alignedRows = 0);

// Places controls side by side in one row of the area. Each gets its natural
// width (a knob a square of the row's knob height, at least minKnob and its
// caption) and the room left widens them a little and spreads them out; in a
// row too narrow for that the knobs shrink to their captions and the
// drop-downs share the rest by their longest entries, whose font shrinks to
// fit, so every entry stays whole.
void placeRow (const std::vector<juce::Component*>& controls, juce::Rectangle<int> area, int minKnob,
               int caption = captionHeight);

} // namespace pv::ui::flow
