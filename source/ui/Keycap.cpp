/*
 * Draws one key in layers from back to front: a faint shadow, the cap moved down by the press,
 * then either a flat orange face or, for an unlit key, a dark gradient with its hover tint,
 * highlight, outline and small bar. A lit key returns early, so none of the unlit decoration
 * reaches it.
 */
#include "ui/Keycap.h"

#include "ui/Palette.h"

namespace pv::hw
{

void drawKeycap (juce::Graphics& g, juce::Rectangle<float> r, bool lit, bool hover, bool down, float corner)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Tiny corners vanish at small sizes; large ones would turn a key into a pill.
    const float cr = corner < 3.0f ? 3.0f : juce::jmin (corner, h / 2.0f);
    const float press = down ? 0.8f : 0.0f;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));
    // The shadow rises as the cap sinks: its offset goes from 1.4 to 1.4 - 0.6 * 0.8 = 0.92, still
    // 0.12 px below a pressed cap.
    g.fillRoundedRectangle (x, y + 1.4f - 0.6f * press, w, h, cr);

    const juce::Rectangle<float> cap (x, y + press, w, h);

    if (lit)
    {
        g.setColour (hover ? col::orange.brighter (0.12f) : col::orange);
        g.fillRoundedRectangle (cap, cr);
        g.setColour (juce::Colour (0xffd5520a));
        g.drawRoundedRectangle (cap, cr, 1.0f);
        return;
    }

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff26282c), cap.getY(), juce::Colour (0xff17181b),
                                                       cap.getBottom()));
    g.fillRoundedRectangle (cap, cr);

    if (hover)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
        g.fillRoundedRectangle (cap, cr);
    }

    if (x + w - cr > x + cr)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (juce::Rectangle<float> (x + cr, (float) (int) (y + press) + 1.0f, w - 2.0f * cr, 1.0f));
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (cap, cr, 1.0f);

    if (h >= 26.0f && w >= 30.0f)
    {
        // About a third of the key's width, held at 34 px from a width of 100 on.
        const float bw = juce::jmin (34.0f, 0.34f * w);
        g.setColour (juce::Colour (0xff55595f));
        g.fillRoundedRectangle (x + (w - bw) / 2.0f, y + press + 3.5f, bw, 2.0f, 1.0f);
    }
}

} // namespace pv::hw
