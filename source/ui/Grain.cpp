#include "ui/Grain.h"

// The texture must come out bit for bit the same on every machine, so no
// multiply-add may be fused into one rounding step.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace pv::hw
{

namespace
{
juce::Image makeGrainTile()
{
    constexpr int size = 256;
    juce::Image tile (juce::Image::ARGB, size, size, true);
    juce::Random random (24301);

    float row[size];
    for (int y = 0; y < size; ++y)
    {
        // Each row gets its own offset, so rows read as separate streaks.
        const float offset = (random.nextFloat() - 0.5f) * 0.9f;

        // One-pole low-pass along the row; the first 256 samples only settle it.
        float s = 0.0f;
        for (int j = 0; j < 2 * size; ++j)
        {
            s = 0.93f * s + 0.07f * (random.nextFloat() - 0.5f);
            if (j >= size)
                row[j - size] = s;
        }

        for (int x = 0; x < size; ++x)
        {
            const float v = juce::jlimit (-1.0f, 1.0f, 6.0f * row[x] + offset);
            tile.setPixelAt (x, y,
                             v > 0.0f ? juce::Colours::white.withAlpha (0.055f * v)
                                      : juce::Colours::black.withAlpha (0.07f * -v));
        }
    }
    return tile;
}
} // namespace

const juce::Image& grainTile()
{
    static const juce::Image tile = makeGrainTile();
    return tile;
}

void fillGrain (juce::Graphics& g, juce::Rectangle<float> area, float opacity)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.toNearestInt());
    g.setTiledImageFill (grainTile(), 0, 0, opacity);
    g.fillRect (area);
}

} // namespace pv::hw
