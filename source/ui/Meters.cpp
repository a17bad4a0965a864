/*
 * Two meters that are fed from outside and remember only what they last showed. Each feed method
 * turns its input into the next shown dB value, moving at once in one direction and by a fixed
 * step per call in the other, and repaints only when something visible changed; paint then draws
 * from that stored state. The steps count calls and not elapsed time, so the feeding rate sets how
 * fast the bars move back and how long the clip light holds.
 */
#include "ui/Meters.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <cmath>

namespace pv::ui
{

namespace
{
// The lit part of a bar and the one past a warning level.
const juce::Colour barColour { 0xffe8eaed };
const juce::Colour clipColour { 0xffff2b1c };
const juce::Colour unlitClip { 0xff3a3d42 };
} // namespace

LevelMeter::LevelMeter()
{
    setTooltip ("Peak level. The light at the end holds for three seconds when the signal went over full scale "
                "(0 dBFS); click it to put it out.");
}

void LevelMeter::showPeak (float linearPeak)
{
    // The logarithm of zero is minus infinity, so silence takes the floor directly. A peak of 0.5
    // gives about -6 dB.
    const float db = linearPeak > 0.0f ? 20.0f * std::log10 (linearPeak) : floorDb;
    // Rises at once but falls by at most one step: from -10, silence shows -10.8 next. The clamp
    // keeps louder peaks from running past the end of the bar.
    const float next = juce::jlimit (floorDb, topDb, juce::jmax (db, shown - fallDbPerTick));
    bool changed = !juce::approximatelyEqual (next, shown);
    shown = next;
    if (linearPeak > 1.0f)
    {
        // Restarting a hold that is already running looks the same, so only going from dark to lit
        // counts as a change.
        changed = changed || clipTicks == 0;
        clipTicks = clipHoldTicks;
    }
    else if (clipTicks > 0 && --clipTicks == 0)
    {
        // The hold has just run out. Without this the light would stay drawn as lit under a bar
        // that no longer moves.
        changed = true;
    }
    if (changed)
        repaint();
}

void LevelMeter::mouseDown (const juce::MouseEvent&)
{
    clipTicks = 0;
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    const float h = juce::jmin (area.getHeight(), 7.0f);
    const float light = h;
    // The lamp, as wide as the bar is high, and a 2 px gap come off the right end.
    const juce::Rectangle<float> bar (area.getX(), area.getCentreY() - h / 2.0f,
                                      juce::jmax (0.0f, area.getWidth() - light - 2.0f), h);

    g.setColour (C::dark);
    g.fillRoundedRectangle (bar, 1.5f);
    // Linear in dB over a range of 54: -6 lies at 42/54, about 78 % of the width, and 0 at 48/54,
    // about 89 %.
    const auto xAt = [&bar] (float db) { return bar.getX() + bar.getWidth() * (db - floorDb) / (topDb - floorDb); };
    const float level = xAt (shown), warn = xAt (-6.0f);
    if (level > bar.getX())
    {
        g.setColour (barColour);
        g.fillRect (juce::Rectangle<float> (bar.getX() + 1.0f, bar.getY() + 1.0f,
                                            juce::jmax (0.0f, juce::jmin (level, warn) - bar.getX() - 1.0f),
                                            bar.getHeight() - 2.0f));
        if (level > warn)
        {
            g.setColour (C::orange);
            g.fillRect (juce::Rectangle<float> (warn, bar.getY() + 1.0f, level - warn, bar.getHeight() - 2.0f));
        }
    }
    // The full-scale mark.
    g.setColour (C::textDim);
    g.fillRect (juce::Rectangle<float> (xAt (0.0f), bar.getY() - 1.0f, 1.0f, bar.getHeight() + 2.0f));

    const juce::Rectangle<float> lamp (bar.getRight() + 2.0f, area.getCentreY() - light / 2.0f, light, light);
    g.setColour (clipLit() ? clipColour : unlitClip);
    g.fillEllipse (lamp);
    g.setColour (C::dark);
    g.drawEllipse (lamp, 0.8f);
}

ReductionMeter::ReductionMeter()
{
    setInterceptsMouseClicks (false, false);
}

void ReductionMeter::showReduction (int newBands, const float* reductionDb)
{
    // The count bounds both the reads from reductionDb and the index into shown, which has three
    // slots. The caller must supply at least this many values.
    newBands = juce::jlimit (0, 3, newBands);
    bool changed = newBands != bands;
    bands = newBands;
    for (int b = 0; b < 3; ++b)
    {
        // Bands past the count aim for 0 without reading reductionDb, so a band that was switched
        // off recovers step by step.
        const float target = b < bands ? juce::jlimit (-rangeDb, 0.0f, reductionDb[b]) : 0.0f;
        // Down at once, back up at the meter's own pace.
        const float next = juce::jmin (0.0f, juce::jmin (target, shown[(size_t) b] + recoverDbPerTick));
        changed = changed || !juce::approximatelyEqual (next, shown[(size_t) b]);
        shown[(size_t) b] = next;
    }
    if (changed)
        repaint();
}

void ReductionMeter::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    const float textHeight = juce::jmin (area.getHeight(), 12.0f * area.getHeight() / 14.0f);
    g.setFont (font (textHeight * 0.85f, true));
    g.setColour (C::textDim);
    // A narrow strip drops the label and the unit, so the bar keeps some room.
    const bool unit = area.getWidth() >= 110.0f;
    const float labelWidth = unit ? juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), "GR") + 4.0f : 0.0f;
    if (unit)
        g.drawText ("GR", area.withWidth (labelWidth), juce::Justification::centredLeft, false);

    // Room for the widest reading, so the bar keeps its length while the number changes.
    const float numberWidth =
        juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), unit ? "-24.0 dB" : "-24.0") + 4.0f;
    float deepest = 0.0f;
    // Only the bands in use count; the others may still be recovering.
    for (int b = 0; b < bands; ++b)
        deepest = juce::jmin (deepest, shown[(size_t) b]);
    g.setColour (C::text);
    g.drawText (bands == 0 ? juce::String ("off") : juce::String (deepest, 1) + (unit ? " dB" : ""),
                area.withLeft (area.getRight() - numberWidth), juce::Justification::centredRight, false);

    const auto track = area.withTrimmedLeft (labelWidth).withTrimmedRight (numberWidth + 2.0f).reduced (0.0f, 1.0f);
    if (track.getWidth() < 16.0f)
        return; // the number alone reads better than a sliver of a bar
    g.setColour (C::dark);
    g.fillRoundedRectangle (track, 1.5f);
    // One row at least, or no bands would divide by zero.
    const int rows = juce::jmax (1, bands);
    const float rowHeight = (track.getHeight() - 2.0f) / (float) rows;
    g.setColour (C::orange);
    for (int b = 0; b < bands; ++b)
    {
        const float w = (track.getWidth() - 2.0f) * (-shown[(size_t) b] / rangeDb);
        // Several rows keep 1 px between them: a track 12 high has 10 inside, so three rows of
        // 3.33 hold bars of 2.33.
        g.fillRect (juce::Rectangle<float> (track.getX() + 1.0f, track.getY() + 1.0f + (float) b * rowHeight, w,
                                            juce::jmax (1.0f, rowHeight - (bands > 1 ? 1.0f : 0.0f))));
    }
}

} // namespace pv::ui
