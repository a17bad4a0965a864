#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace pv::ui
{

// A peak meter on one line: a bar from -48 to +6 dBFS with a mark at 0, and a
// clip light at its right end that stays lit for a few seconds after the
// signal went over full scale (a click puts it out at once). The window feeds
// it the peak since its last look, about 30 times a second.
// [message thread] everything.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr float floorDb = -48.0f, topDb = 6.0f;
    static constexpr float fallDbPerTick = 0.8f; // about 24 dB a second
    static constexpr int clipHoldTicks = 90;     // three seconds

    LevelMeter();

    // A peak as a linear level (1 = full scale); above 1 it clipped.
    void showPeak (float linearPeak);

    float shownDb() const { return shown; }
    bool clipLit() const { return clipTicks > 0; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    float shown = floorDb;
    int clipTicks = 0;
};

// The compressor's gain reduction: one bar, or one per band in Multiband,
// growing to the right with the reduction (0 to 24 dB), and the deepest
// reduction as a number. Clicks go through to what lies beneath.
class ReductionMeter : public juce::Component
{
public:
    static constexpr float rangeDb = 24.0f;
    static constexpr float recoverDbPerTick = 1.0f;

    ReductionMeter();

    // bands: 0 while the compressor is off, 1 or 3; reductions in dB, 0 or less.
    void showReduction (int bands, const float* reductionDb);

    int shownBands() const { return bands; }
    float shownDb (int band) const { return shown[(size_t) band]; }

    void paint (juce::Graphics& g) override;

private:
    int bands = 0;
    std::array<float, 3> shown { 0.0f, 0.0f, 0.0f };
};

} // namespace pv::ui
