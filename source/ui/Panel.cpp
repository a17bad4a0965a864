/*
 * Paints a rounded pocket with a bevelled outline and the title in a badge at the top left. The
 * setters for dimming and text scale repaint only on a real change, so they can be called again
 * and again at little cost. badgeRight works out where the badge ends, without painting, from the
 * same measurements that paint uses.
 */
#include "ui/Panel.h"

#include "ui/Palette.h"

namespace pv::ui
{

Panel::Panel (juce::String titleText) : title (std::move (titleText))
{
    // The second false covers children as well: a control added as a child of a panel would get no
    // clicks.
    setInterceptsMouseClicks (false, false);
}

namespace
{
juce::Font titleFont (float scale)
{
    return juce::Font (juce::FontOptions (10.5f * scale, juce::Font::bold).withKerningFactor (0.12f));
}
} // namespace

void Panel::setDimmed (bool shouldDim)
{
    if (dimmed == shouldDim)
        return;
    dimmed = shouldDim;
    repaint();
}

void Panel::setTextScale (float scale)
{
    if (juce::approximatelyEqual (scale, textScale))
        return;
    textScale = scale;
    repaint();
}

float Panel::badgeRight() const
{
    // Must match the badge width in paint. In a panel 200 wide the limit is 190; a title 60 wide
    // at scale 1 then ends at 9 + 74 = 83.
    const float aw = juce::jmax (0.0f, ((float) getWidth() - 2.0f) - 8.0f);
    return 9.0f + juce::jmin (juce::GlyphArrangement::getStringWidth (titleFont (textScale), title.toUpperCase()) +
                                  14.0f * textScale,
                              aw);
}

void Panel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    juce::Path body;
    body.addRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f), 5.0f);
    g.setColour (dimmed ? juce::Colour (0xffd0d3d7) : hw::col::pocket);
    g.fillPath (body);

    // A light edge just below and right of the outline reads as a bevel.
    const juce::PathStrokeType line (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
    g.strokePath (body, line, juce::AffineTransform::translation (0.6f, 0.8f));
    g.setColour (juce::Colour (0xffadb2b8));
    g.strokePath (body, line);

    const auto text = title.toUpperCase();
    const float t = juce::GlyphArrangement::getStringWidth (titleFont (textScale), text);

    const float aw = juce::jmax (0.0f, (w - 2.0f) - 8.0f);
    const float ah = juce::jmax (0.0f, juce::jmin (24.0f * textScale, h - 2.0f) - 4.0f);
    // Placed as if it were always 19.5 high; only in very short panels does it shrink.
    const float bh = 19.5f * textScale;
    // At scale 1 a tall panel has ah = 20, so the badge starts at 5.25 and is 19.5 high. A panel
    // 16 high has ah = 10, which moves the top to 0.25 and cuts the height to 10.
    const juce::Rectangle<float> badge (9.0f, 5.0f + ah / 2.0f - bh / 2.0f, juce::jmin (t + 14.0f * textScale, aw),
                                        juce::jmin (bh, ah));
    // Off: the badge goes grey, white on it still reads (4.8:1).
    g.setColour (juce::Colour (dimmed ? 0xff6c7178 : 0xff141518));
    g.fillRoundedRectangle (badge, 3.0f);

    g.setColour (juce::Colours::white);
    g.setFont (titleFont (textScale));
    g.drawText (text, badge, juce::Justification::centred, true);
}

} // namespace pv::ui
