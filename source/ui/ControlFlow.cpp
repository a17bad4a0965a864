#include "ui/ControlFlow.h"

#include "ui/Controls.h"
#include "ui/OrangeChromeLook.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace pv::ui::flow
{

int naturalWidth (juce::Component& control)
{
    if (auto* choice = dynamic_cast<Choice*> (&control))
        return choice->widthForLongestEntry();
    if (auto* toggle = dynamic_cast<Toggle*> (&control))
        return toggle->widthForCaption();
    return 0;
}

int cellsFor (int natural, int u, int columns)
{
    int k = 1;
    while (k < columns && spanWidth (k, u) < natural)
        ++k;
    return k;
}

PanelPlan planPanel (const std::vector<int>& naturalWidths, int columns, int innerWidth, int areaHeight, int caption)
{
    PanelPlan plan;
    columns = juce::jmax (1, columns);
    plan.cell = juce::jmax (0, (innerWidth - spacing * (columns - 1)) / columns);

    int total = 0;
    plan.natural = naturalWidths;
    for (const int w : naturalWidths)
    {
        plan.cells.push_back (cellsFor (w, plan.cell, columns));
        total += plan.cells.back();
    }

    // An even share of the cells per row, in list order.
    const int rowsNeeded = juce::jmax (1, (total + columns - 1) / columns);
    const int share = (total + rowsNeeded - 1) / rowsNeeded;
    int r = 0, used = 0;
    for (const int k : plan.cells)
    {
        if (used > 0 && (used + k > share || used + k > columns))
        {
            ++r;
            used = 0;
        }
        plan.row.push_back (r);
        used += k;
    }
    plan.rows = plan.cells.empty() ? 0 : r + 1;

    const int wanted = juce::jmin (plan.cell, largestKnob) + caption;
    const int rows = juce::jmax (1, plan.rows);
    const int fits = juce::jmax (0, (areaHeight - spacing * (rows - 1)) / rows);
    plan.controlHeight = juce::jmin (wanted, fits);
    plan.knob = juce::jmax (0, juce::jmin (plan.cell, plan.controlHeight - caption));
    return plan;
}

int bestColumns (const std::vector<std::vector<int>>& naturalWidthsPerPanel, int innerWidth, int areaHeight,
                 int caption)
{
    // The smallest knob of the rack at a column count; -1 when a drop-down
    // would be cut short that it reads in full at the standard count.
    const auto smallestKnob = [&] (int columns)
    {
        int smallest = std::numeric_limits<int>::max();
        for (const auto& widths : naturalWidthsPerPanel)
        {
            const auto plan = planPanel (widths, columns, innerWidth, areaHeight, caption);
            for (size_t i = 0; i < widths.size(); ++i)
                if (spanWidth (plan.cells[i], plan.cell) < widths[i])
                    return -1;
            smallest = juce::jmin (smallest, plan.knob);
        }
        return smallest;
    };

    // Another count must give clearly larger knobs (a quarter more) to be
    // worth a rack that looks different from the usual one.
    const int standard = smallestKnob (standardColumns);
    int best = standardColumns, bestKnob = standard;
    for (int columns = fewestColumns; columns <= mostColumns; ++columns)
    {
        const int knob = smallestKnob (columns);
        if (columns != standardColumns && knob > bestKnob && knob * 4 >= standard * 5)
        {
            best = columns;
            bestKnob = knob;
        }
    }
    return best;
}

void placePanel (const std::vector<juce::Component*>& controls, const PanelPlan& plan, juce::Rectangle<int> area,
                 int alignedRows)
{
    const int rows = juce::jmax (plan.rows, alignedRows);
    // Rows as tall as those of the panels beside it, which may need more.
    const int height = juce::jmin (plan.controlHeight,
                                   juce::jmax (0, (area.getHeight() - spacing * (rows - 1)) / juce::jmax (1, rows)));
    const int block = rows * height + juce::jmax (0, rows - 1) * spacing;
    const int top =
        area.getY() + juce::jmax (0, (area.getHeight() - block) / 2) + (rows - plan.rows) * (height + spacing);
    int x = area.getX(), row = 0;
    size_t i = 0;
    for (auto* c : controls)
    {
        if (c == nullptr)
            continue;
        if (i >= plan.cells.size())
            break;
        if (plan.row[i] != row)
        {
            row = plan.row[i];
            x = area.getX();
        }
        // A drop-down takes the width its longest entry needs, within its
        // cells: so it never narrows when another window size changes the
        // cells, and the knobs keep the grid.
        const int span = spanWidth (plan.cells[i], plan.cell);
        const int natural = i < plan.natural.size() ? plan.natural[i] : 0;
        const int w = natural > 0 ? juce::jmin (span, natural) : span;
        c->setBounds (x, top + row * (height + spacing), w, height);
        x += span + spacing;
        ++i;
    }
}

void placeRow (const std::vector<juce::Component*>& controls, juce::Rectangle<int> area, int minKnob, int caption)
{
    std::vector<juce::Component*> shown;
    for (auto* c : controls)
        if (c != nullptr)
            shown.push_back (c);
    if (shown.empty())
        return;

    const int h = area.getHeight();
    const int available = juce::jmax (0, area.getWidth() - spacing * ((int) shown.size() - 1));

    // What each control asks for, and what it can do with at the least: a
    // knob wants a square and needs at least its caption's width, squeezed a
    // little in a crowded row so the drop-downs keep more of their entries.
    std::vector<int> widths, least;
    std::vector<bool> isKnob;
    for (auto* c : shown)
    {
        const int natural = naturalWidth (*c);
        const auto* knob = dynamic_cast<Knob*> (c);
        const int smallest = juce::jmax (minKnob, knob != nullptr ? knob->captionWidth (squeezedCaption) : 0);
        isKnob.push_back (natural == 0);
        least.push_back (smallest);
        widths.push_back (natural == 0 ? juce::jmax (smallest, h - caption) : natural);
    }

    std::vector<int> gaps (shown.size(), 0);
    const int total = std::accumulate (widths.begin(), widths.end(), 0);
    if (total > available)
    {
        // Knobs shrink to their smallest first and switches keep their
        // caption; the drop-downs share what is left in proportion to their
        // longest entries, whose font then shrinks to match (Choice::fitEntriesTo),
        // so every entry still reads in full.
        int fixed = 0, text = 0, boxes = 0;
        for (size_t i = 0; i < widths.size(); ++i)
        {
            if (isKnob[i])
                fixed += (widths[i] = juce::jmin (widths[i], least[i]));
            else if (dynamic_cast<Choice*> (shown[i]) == nullptr)
                fixed += widths[i];
            else
            {
                text += juce::jmax (0, widths[i] - OrangeChromeLook::comboBoxTextMargin);
                ++boxes;
            }
        }
        const int room = juce::jmax (0, available - fixed - boxes * OrangeChromeLook::comboBoxTextMargin);
        const double share = text > 0 ? juce::jmin (1.0, (double) room / (double) text) : 1.0;
        for (size_t i = 0; i < widths.size(); ++i)
            if (!isKnob[i] && dynamic_cast<Choice*> (shown[i]) != nullptr)
                widths[i] = OrangeChromeLook::comboBoxTextMargin +
                            (int) std::floor ((widths[i] - OrangeChromeLook::comboBoxTextMargin) * share);
    }
    else
    {
        // Some of the room widens the controls, the rest spreads them out.
        const int extra = available - total, n = (int) widths.size();
        const int grow = juce::jmin (extra / n, largestSectionGrowth);
        for (int i = 0; i < n; ++i)
            widths[(size_t) i] += grow;
        const int spread = extra - grow * n;
        for (int i = 0; i < n; ++i)
            gaps[(size_t) i] = spread / n + (i < spread % n ? 1 : 0);
    }

    int x = area.getX();
    for (size_t i = 0; i < shown.size(); ++i)
    {
        if (auto* choice = dynamic_cast<Choice*> (shown[i]))
            choice->fitEntriesTo (widths[i]);
        shown[i]->setBounds (x, area.getY(), widths[i], h);
        x += widths[i] + spacing + gaps[i];
    }
}

} // namespace pv::ui::flow
