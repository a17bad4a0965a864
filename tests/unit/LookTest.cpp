// The window's drawing pieces, checked by what lands on the pixels.
#include "support/HeadlessWindow.h"
#include "support/Offscreen.h"
#include "ui/Grain.h"
#include "ui/HardwareKnob.h"
#include "ui/Keycap.h"
#include "ui/OrangeChromeLook.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orlune::test;

namespace
{

// ---------------------------------------------------------------- grain

// FNV-1a over every pixel's ARGB value, row by row.
juce::uint64 pixelHash (const juce::Image& image)
{
    // The start value, the multiplier, the byte order and the row order all feed into the result,
    // so changing one of them makes expectedHash below stale even though the texture is the same.
    juce::uint64 h = 1469598103934665603ull;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto argb = image.getPixelAt (x, y).getARGB();
            for (int b = 0; b < 4; ++b)
            {
                // Shifting the number rather than reading memory gives blue, green, red, alpha in
                // that order on machines of either byte order.
                h ^= (argb >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// Brightening (white) is positive, darkening (black) negative, in alpha steps.
int grainValue (juce::Colour c)
{
    // A fully transparent pixel gives 0 whichever branch it takes, so bare areas of the tile count
    // as neither light nor dark.
    return c.getBrightness() > 0.5f ? c.getAlpha() : -c.getAlpha();
}

TEST (GrainTile, IsTheSameTextureOnEveryRun)
{
    const auto& tile = pv::hw::grainTile();
    // The size is asserted, not just expected, because the hash runs over the whole image and
    // means nothing for another size.
    ASSERT_EQ (tile.getWidth(), 256);
    ASSERT_EQ (tile.getHeight(), 256);
    EXPECT_EQ (&tile, &pv::hw::grainTile()) << "built once, then shared";

    // The texture follows from its seed alone. If the drawing changes on
    // purpose, regenerate with
    //   ./build/tests/orlune-tests --gtest_filter='GrainTile.IsTheSameTextureOnEveryRun'
    // and paste the "actual" hash printed by the failure.
    constexpr juce::uint64 expectedHash = 0x287e80c5630d1b01ull;
    EXPECT_EQ (pixelHash (tile), expectedHash) << std::hex << "actual 0x" << pixelHash (tile);
    keepSnapshot (tile, "grain-tile", 2);
}

// Sums how much the signed grain changes from each pixel to its right neighbour and to the one
// below. Small steps along rows and large ones between rows are what make streaks horizontal.
TEST (GrainTile, IsFaintHorizontalStreaks)
{
    const auto& tile = pv::hw::grainTile();
    int maxLight = 0, maxDark = 0;
    double alongRows = 0.0, acrossRows = 0.0;
    // Stopping at 255 keeps x + 1 and y + 1 inside the 256-pixel tile. It also gives both sums the
    // same number of pairs, so they can be compared without averaging.
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x)
        {
            const int v = grainValue (tile.getPixelAt (x, y));
            maxLight = std::max (maxLight, v);
            maxDark = std::max (maxDark, -v);
            // The sign matters here: white at alpha 10 beside black at alpha 5 is a step of 15,
            // not 5.
            alongRows += std::abs (grainValue (tile.getPixelAt (x + 1, y)) - v);
            acrossRows += std::abs (grainValue (tile.getPixelAt (x, y + 1)) - v);
        }

    // White reaches at most alpha 0.055, black at most 0.07.
    EXPECT_GT (maxLight, 8);
    // In 8-bit steps, 0.055 * 255 is 14.03 and 0.07 * 255 is 17.85, hence 14 and 18. The lower
    // bounds catch grain that has all but vanished.
    EXPECT_LE (maxLight, 14);
    EXPECT_GT (maxDark, 10);
    EXPECT_LE (maxDark, 18);
    // Brushed metal: neighbours along a row are far more alike than across rows.
    EXPECT_LT (alongRows * 3.0, acrossRows);
}

TEST (GrainFill, NeighbouringAreasLineUpWithoutASeamAndStayInside)
{
    // The same strip is filled in one call and in two that meet at x = 137. A texture that began
    // anew at each area's left edge would restart there and the two images would differ. The strip
    // is also wider than the 256-pixel tile, so the repeat is covered as well.
    auto whole = drawOnWhite (300, 40, [] (juce::Graphics& g) { pv::hw::fillGrain (g, { 0, 0, 300, 30 }, 0.35f); });
    auto split = drawOnWhite (300, 40,
                              [] (juce::Graphics& g)
                              {
                                  pv::hw::fillGrain (g, { 0, 0, 137, 30 }, 0.35f);
                                  pv::hw::fillGrain (g, { 137, 0, 163, 30 }, 0.35f);
                              });
    EXPECT_TRUE (sameImage (whole, split));
    keepSnapshot (drawOnWhite (300, 120,
                               [] (juce::Graphics& g)
                               {
                                   g.fillAll (pv::hw::col::body);
                                   pv::hw::fillGrain (g, { 0, 0, 300, 120 }, 0.35f);
                               }),
                  "grain-on-body", 2);
    // The fill stops at y = 30, so the ten rows below it must still be pure white.
    EXPECT_EQ (countPixels (whole.getClippedImage ({ 0, 30, 300, 10 }),
                            [] (juce::Colour c) { return c != juce::Colours::white; }),
               0);
    // Without this, a fill that drew nothing would pass both checks above.
    EXPECT_GT (countPixels (whole, [] (juce::Colour c) { return c != juce::Colours::white; }), 1000);
}

// ---------------------------------------------------------------- knobs

constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
// Angles run clockwise from twelve o'clock. The travel is 1.6 pi, or 288 degrees, and its middle
// is 2 pi, straight up.
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// Bounds wide enough for both lit key colours tested below, (255, 106, 19) and (255, 121, 44). A
// pixel half blended with white has blue near 137 and fails, so probes must land well inside an
// orange shape.
bool isOrange (juce::Colour c)
{
    return c.getRed() > 230 && c.getGreen() > 80 && c.getGreen() < 130 && c.getBlue() < 60;
}

// A knob drawn into a 100 x 100 box: ring radius 36 around (50, 50).
struct KnobPicture
{
    // Not const, because the slider test swaps in its own drawing and keeps the probes.
    juce::Image image;
    juce::Point<float> centre { 50.0f, 50.0f };
    float ringRadius = 36.0f;
    // About 27.4 pixels. This and the ring radius have to agree with the geometry drawHardwareKnob
    // uses for a 100-pixel box, or the probes below sample the wrong spots.
    float faceRadius = 0.74f * 37.0f;

    // A side below 100 shrinks the knob towards the top-left corner while the image stays 100 x
    // 100. The ring and pointer probes no longer fit then, so such pictures are judged by counting
    // pixels.
    KnobPicture (float position, pv::ui::HardwareKnobStyle style, float side = 100.0f)
    {
        image = drawOnWhite (
            100, 100,
            [&] (juce::Graphics& g) {
                pv::ui::drawHardwareKnob (g, { 0.0f, 0.0f, side, side }, position, startAngle, endAngle, style);
            });
    }

    static juce::Colour at (const juce::Image& im, juce::Point<float> p)
    {
        // Coordinates here are positive, so the cast picks the pixel that contains the point.
        return im.getPixelAt ((int) p.x, (int) p.y);
    }

    // The ring at a share of the travel.
    juce::Colour ring (float share) const
    {
        const float a = startAngle + share * (endAngle - startAngle);
        // Y grows downwards, hence the minus before the cosine. Share 0 lands near (28.8, 79.1) at
        // the lower left, and share 0.5 at (50, 14) on top.
        return at (image, centre + juce::Point<float> (ringRadius * std::sin (a), -ringRadius * std::cos (a)));
    }

    // The pointer's dimple, where it stands at a share of the travel.
    juce::Colour pointer (float share) const
    {
        const float a = startAngle + share * (endAngle - startAngle);
        // The face sits about 3 pixels above the ring's centre, so the pointer turns around (50,
        // 47). At share 0.5 the probe is about 18 pixels above that, near (50, 28.9).
        const juce::Point<float> face (centre.x, centre.y - 0.11f * faceRadius);
        return at (image,
                   face + juce::Point<float> (0.66f * faceRadius * std::sin (a), -0.66f * faceRadius * std::cos (a)));
    }

    int orangePixels() const { return countPixels (image, isOrange); }
};

pv::ui::HardwareKnobStyle unipolar()
{
    // The accent has to be an orange that isOrange accepts, since the arc is found by its colour.
    // The other fields keep their defaults.
    pv::ui::HardwareKnobStyle s;
    s.accent = pv::ui::C::orange;
    return s;
}

pv::ui::HardwareKnobStyle bipolarAt (float centre)
{
    auto s = unipolar();
    s.bipolar = true;
    // The centre is a share of the travel, like the position, not an angle.
    s.centre = centre;
    return s;
}

// Expects orange on the ring exactly between lo and hi (shares of the travel),
// leaving a little room at the ends for the rounded caps.
void expectArc (const KnobPicture& k, float lo, float hi, const std::string& what)
{
    for (int i = 0; i < 40; ++i)
    {
        // Probes sit at 0.0125, 0.0375 and so on up to 0.9875. The 0.03 left out on either side of
        // an end is about 5.4 pixels along the ring. For an arc from 0 to 0.25, shares 0.0375 to
        // 0.2125 must be orange, 0.2375 and 0.2625 are skipped, and 0.2875 onwards must not be
        // orange.
        const float share = ((float) i + 0.5f) / 40.0f;
        if (share > lo + 0.03f && share < hi - 0.03f)
        {
            EXPECT_TRUE (isOrange (k.ring (share))) << what << ": no arc at " << share;
        }
        else if (share < lo - 0.03f || share > hi + 0.03f)
        {
            EXPECT_FALSE (isOrange (k.ring (share))) << what << ": arc at " << share;
        }
    }
}

TEST (HardwareKnob, ValueArcRunsFromTheStartToThePointer)
{
    const struct
    {
        // The last two cases lie outside the travel and must show as its ends: 1.4 as a full ring,
        // -0.3 as no arc.
        float position, shown;
    } cases[] = { { 0.25f, 0.25f }, { 0.5f, 0.5f }, { 0.8f, 0.8f }, { 1.0f, 1.0f }, { 1.4f, 1.0f }, { -0.3f, 0.0f } };

    for (const auto& c : cases)
    {
        const KnobPicture k (c.position, unipolar());
        const auto what = "position " + std::to_string (c.position);
        expectArc (k, 0.0f, c.shown, what);
        // The pointer is probed at the clamped share too, so it may not run past the ends of the
        // ring.
        EXPECT_TRUE (sameColour (k.pointer (c.shown), juce::Colour (0xff2a2d31), 12)) << what;
        if (juce::exactlyEqual (c.position, 0.8f))
            keepSnapshot (k.image, "knob-unipolar-0.8");
    }
}

TEST (HardwareKnob, UnipolarKnobAtZeroShowsTrackButNoArc)
{
    const KnobPicture k (0.0f, unipolar());
    // The whole image is counted because expectArc skips the shares next to an arc's end and would
    // miss a speck of orange at the start.
    EXPECT_EQ (k.orangePixels(), 0);
    // The track is still there: a light grey, darker than the white page.
    EXPECT_LT (k.ring (0.5f).getBrightness(), 0.95f);
}

TEST (HardwareKnob, BipolarKnobGrowsItsArcFromTheCentreDot)
{
    const auto dot = juce::Colour (0xff6b7178);

    const KnobPicture atCentre (0.5f, bipolarAt (0.5f));
    keepSnapshot (atCentre.image, "knob-bipolar-centre");
    // At its centre value the knob has no arc, and the grey dot takes the place on the ring where
    // one would start.
    EXPECT_EQ (atCentre.orangePixels(), 0);
    EXPECT_TRUE (sameColour (atCentre.ring (0.5f), dot, 6));

    const KnobPicture right (0.75f, bipolarAt (0.5f));
    expectArc (right, 0.5f, 0.75f, "bipolar at 0.75");

    // Below the centre the arc runs from the value up to the centre, so the value is the lower
    // bound here.
    const KnobPicture left (0.1f, bipolarAt (0.5f));
    expectArc (left, 0.1f, 0.5f, "bipolar at 0.1");
}

TEST (HardwareKnob, DrawsNothingInBoundsSmallerThanAboutElevenPixels)
{
    // The two sizes, 10.7 and 10.9, hem in the threshold from both sides. Pixel (5, 5) is about
    // the middle of the small box.
    EXPECT_EQ (KnobPicture (0.5f, unipolar(), 10.7f).image.getPixelAt (5, 5), juce::Colours::white);
    EXPECT_EQ (countPixels (KnobPicture (0.5f, unipolar(), 10.7f).image,
                            [] (juce::Colour c) { return c != juce::Colours::white; }),
               0);
    EXPECT_GT (countPixels (KnobPicture (0.5f, unipolar(), 10.9f).image,
                            [] (juce::Colour c) { return c != juce::Colours::white; }),
               10);
}

TEST (HardwareKnob, DisabledKnobIsPaler)
{
    auto off = unipolar();
    off.enabled = false;
    // At position 0.6, share 0.3 lies on the arc and share 0.8 on the bare track, so the two ring
    // probes below test different layers.
    const KnobPicture enabled (0.6f, unipolar());
    const KnobPicture disabled (0.6f, off);
    keepSnapshot (disabled.image, "knob-disabled");

    // Track and arc at 0.45 of their alpha, over white.
    const auto paleArc = juce::Colours::white.overlaidWith (pv::ui::knobTrack.withAlpha (0.45f))
                             .overlaidWith (pv::ui::knobArcEdge.withAlpha (0.45f))
                             .overlaidWith (pv::ui::C::orange.withAlpha (0.45f));
    // The expected colour stacks track, arc edge and accent in that order. With translucent layers
    // the order changes the result, so it has to follow the drawing.
    EXPECT_TRUE (sameColour (disabled.ring (0.3f), paleArc, 3)) << disabled.ring (0.3f).toString();
    EXPECT_GT (disabled.ring (0.8f).getBrightness(), enabled.ring (0.8f).getBrightness()) << "track";
    EXPECT_GT (disabled.pointer (0.6f).getBrightness(), enabled.pointer (0.6f).getBrightness() + 0.2f) << "pointer";
}

// Through the look, a slider decides for itself whether it is bipolar.
TEST (HardwareKnob, SliderRangeOrPropertyMakesItBipolar)
{
    const struct
    {
        // For the first case, 0 lies at (0 + 10) / 40 = 0.25 of the range and the value 10 at 20 /
        // 40 = 0.5, which gives the arc from 0.25 to 0.5.
        double lo, hi, value;
        bool property;
        float arcLo, arcHi; // equal: no arc, a centre dot there
    } cases[] = {
        { -10.0, 30.0, 10.0, false, 0.25f, 0.5f }, // crossing 0: the arc starts at 0
        { 0.0, 1.0, 0.25, true, 0.25f, 0.5f },     // the property alone: from the middle
        { 0.0, 1.0, 0.25, false, 0.0f, 0.25f },    // plain
        { -24.0, 24.0, 0.0, false, 0.5f, 0.5f },   // at its centre
    };

    pv::ui::OrangeChromeLook look;
    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // The slider does not own the look. The look is declared outside the loop and so outlives
        // the slider.
        slider.setLookAndFeel (&look);
        slider.setRange (c.lo, c.hi);
        slider.setValue (c.value, juce::dontSendNotification);
        if (c.property)
            slider.getProperties().set ("bipolar", true);
        slider.setBounds (-2, -2, 104, 104); // the look insets by 2: a 100-px knob at the origin
        // Made for its probes alone; the picture it draws is replaced by the slider's on the next
        // statement.
        KnobPicture k (0.0f, unipolar());
        k.image = drawOnWhite (100, 100,
                               [&] (juce::Graphics& g)
                               {
                                   // paintEntireComponent draws in the slider's own coordinates
                                   // and ignores its position. Moving the origin by -2 puts the
                                   // inset knob at (0, 0), where the KnobPicture probes expect it.
                                   g.setOrigin (-2, -2);
                                   slider.paintEntireComponent (g, false);
                               });
        const auto what = juce::String (c.lo) + ".." + juce::String (c.hi) + " at " + juce::String (c.value);
        if (juce::exactlyEqual (c.arcLo, c.arcHi))
        {
            EXPECT_EQ (k.orangePixels(), 0) << what;
            EXPECT_TRUE (sameColour (k.ring (c.arcLo), juce::Colour (0xff6b7178), 6)) << what;
        }
        else
        {
            expectArc (k, c.arcLo, c.arcHi, what.toStdString());
        }
        slider.setLookAndFeel (nullptr);
    }
}

// ---------------------------------------------------------------- keycaps

juce::Image keycap (juce::Rectangle<float> r, bool lit, bool hover, bool down, float corner, int w = 60, int h = 40)
{
    // The three flags go in the order lit, hover, down. As plain bools, a swapped pair would still
    // compile.
    return drawOnWhite (w, h, [&] (juce::Graphics& g) { pv::hw::drawKeycap (g, r, lit, hover, down, corner); });
}

TEST (Keycap, LitKeysAreOrangeAndUnlitKeysDark)
{
    const juce::Rectangle<float> r (5, 5, 50, 30);
    // The middle of the key: 5 + 50 / 2 = 30 and 5 + 30 / 2 = 20, far from the outline and the
    // rounded corners, so exact colours can be expected.
    const auto centre = [] (const juce::Image& im) { return im.getPixelAt (30, 20); };

    EXPECT_EQ (centre (keycap (r, true, false, false, 4.5f)), juce::Colour (0xffff6a13));
    EXPECT_EQ (centre (keycap (r, true, true, false, 4.5f)), juce::Colour (0xffff792c));

    const auto unlit = centre (keycap (r, false, false, false, 4.5f));
    const auto unlitHover = centre (keycap (r, false, true, false, 4.5f));
    // Brightness is the largest channel over 255, so these two bounds ask for a largest channel
    // from 21 to 45: dark, but not black.
    EXPECT_LT (unlit.getBrightness(), 0.18f);
    EXPECT_GT (unlit.getBrightness(), 0.08f);
    EXPECT_GT (unlitHover.getBrightness(), unlit.getBrightness());
    keepSnapshot (keycap (r, false, false, false, 4.5f), "keycap-unlit");
    keepSnapshot (keycap (r, true, false, false, 4.5f), "keycap-lit");
}

TEST (Keycap, LegendSlotOnlyOnLargeUnlitKeys)
{
    const auto slot = juce::Colour (0xff55595f);
    // The 30 x 26 key is the smallest that shows the slot. One pixel less in width or in height
    // loses it, and a lit key has none at any size tried here.
    const struct
    {
        float w, h;
        bool lit, slotShown;
    } cases[] = { { 50, 30, false, true },
                  { 30, 26, false, true },
                  { 29, 26, false, false },
                  { 50, 25, false, false },
                  { 50, 30, true, false } };

    for (const auto& c : cases)
    {
        // Top at y = 6: the slot covers y = 9.5..11.5, so row 10 is fully inside.
        const auto im = keycap ({ 5, 6, c.w, c.h }, c.lit, false, false, 4.5f);
        const bool shown = sameColour (im.getPixelAt ((int) (5 + c.w / 2), 10), slot, 3);
        EXPECT_EQ (shown, c.slotShown) << c.w << " x " << c.h << (c.lit ? " lit" : "");
    }
}

TEST (Keycap, CornersBelowThreeBecomeThreeAndNeverExceedHalfTheHeight)
{
    // Each equal pair below is matched by an unequal one, so a corner argument that was simply
    // ignored would fail. At height 12 the limit is 6, so 10 draws like 6 but not like 5.
    const auto key = [] (float h, float corner) { return keycap ({ 5, 5, 50, h }, true, false, false, corner); };
    EXPECT_TRUE (sameImage (key (30, 2), key (30, 3)));
    EXPECT_FALSE (sameImage (key (30, 2), key (30, 4)));
    EXPECT_TRUE (sameImage (key (12, 10), key (12, 6)));
    EXPECT_FALSE (sameImage (key (12, 10), key (12, 5)));
}

// Where a lit key's top edge lies, to a tenth of a pixel: the uncovered share
// of the rows down the middle column. The blue channel tells white (255) from
// the orange cap (19) and its darker outline (10).
float topEdge (const juce::Image& im)
{
    // A white row adds 1, a covered row 0 and a partly covered row its white share. If the outline
    // starts at 10.8, ten white rows give 10 and row 10, a fifth covered with blue near 206, adds
    // about 0.79. The limit is needed because the outline's blue of 10 would otherwise count as
    // more than full cover.
    float edge = 0.0f;
    for (int y = 0; y < 16; ++y)
        edge += 1.0f - juce::jlimit (0.0f, 1.0f, (255.0f - (float) im.getPixelAt (30, y).getBlue()) / (255.0f - 19.0f));
    return edge;
}

TEST (Keycap, PressedKeySinksByEightTenthsOfAPixel)
{
    // With the top at 10.5, the outline's outer edge falls on the whole pixel 10. The 16 rows
    // scanned end inside the key, so its lower edge does not enter the sum.
    const juce::Rectangle<float> r (5, 10.5f, 50, 20);
    const float up = topEdge (keycap (r, true, false, false, 4.5f));
    const float down = topEdge (keycap (r, true, false, true, 4.5f));
    EXPECT_NEAR (up, 10.0f, 0.1f); // the outline straddles the edge by half a pixel
    // Taking the difference cancels what both measurements share, such as the slight error from
    // the outline's colour.
    EXPECT_NEAR (down - up, 0.8f, 0.1f);
}

// ---------------------------------------------------------------- the look

TEST (OrangeChromeLook, ButtonsLightUpWhenOnOrMarkedAsAccent)
{
    pv::ui::OrangeChromeLook look;
    const struct
    {
        bool toggled, accent, lit;
    } cases[] = { { false, false, false }, { true, false, true }, { false, true, true } };

    for (const auto& c : cases)
    {
        juce::TextButton button ("UNDO");
        button.setLookAndFeel (&look);
        button.setBounds (0, 0, 80, 26);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        // The property is also set when false, so a look that merely asked whether it exists would
        // light the first two buttons and fail the first case.
        button.getProperties().set ("accent", c.accent);
        const auto im = renderOnWhite (button);
        // Left of the caption, inside the cap.
        EXPECT_EQ (isOrange (im.getPixelAt (8, 13)), c.lit) << c.toggled << c.accent;
        if (c.accent)
            keepSnapshot (im, "button-accent");
        button.setLookAndFeel (nullptr);
    }
}

TEST (OrangeChromeLook, ToggleShowsItsStateInTheDotAndItsText)
{
    // The look's method is called directly, which lets the test pass the highlighted state without
    // a mouse over the button.
    pv::ui::OrangeChromeLook look;
    const struct
    {
        bool on, highlighted;
        juce::Colour dot, text;
    } cases[] = { { true, false, pv::ui::C::orange, pv::ui::C::text },
                  { false, false, pv::ui::C::dark, pv::ui::C::textDim },
                  { false, true, pv::ui::C::dark, pv::ui::C::text } };

    for (const auto& c : cases)
    {
        juce::ToggleButton button ("REVERB");
        button.setBounds (0, 0, 86, 20);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto im =
            drawOnWhite (86, 20, [&] (juce::Graphics& g) { look.drawToggleButton (g, button, c.highlighted, false); });
        if (c.on)
            keepSnapshot (im, "toggle-on");

        // The dot's box is (4, 4, 12, 12) for a 20-px-high toggle.
        EXPECT_TRUE (sameColour (im.getPixelAt (10, 10), c.dot, 2)) << c.on << c.highlighted;

        // Bold glyph stems have fully covered pixels: the darkest is the text colour.
        juce::Colour darkest = juce::Colours::white;
        // Starting at x = 24 leaves out the dot, whose box ends at 16. Blended glyph edges are
        // lighter than the stems, so the minimum finds the pure text colour. If no text were
        // drawn, the result would stay white and fail the check.
        for (int y = 0; y < 20; ++y)
            for (int x = 24; x < 86; ++x)
                if (im.getPixelAt (x, y).getBrightness() < darkest.getBrightness())
                    darkest = im.getPixelAt (x, y);
        EXPECT_TRUE (sameColour (darkest, c.text, 12)) << darkest.toString() << " " << c.on << c.highlighted;
    }
}

TEST (OrangeChromeLook, LinearSliderFillsFromTheLeftOrFromTheMiddleWhenBipolar)
{
    pv::ui::OrangeChromeLook look;
    const struct
    {
        bool bipolar;
        double value;
        // A bipolar slider at 0.75 fills 0.5 to 0.75, so of the three probes just 0.6 is orange.
        // At 0.2 it fills 0.2 to 0.5, which takes in just 0.3.
        bool at30, at60, at90; // orange at these shares of the width
    } cases[] = { { false, 0.75, true, true, false },
                  { true, 0.75, false, true, false },
                  { true, 0.2, true, false, false } };

    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&look);
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.getProperties().set ("bipolar", c.bipolar);
        slider.setBounds (0, 0, 200, 20);
        const auto im = renderOnWhite (slider);
        // On a 200-pixel slider the shares 0.3, 0.6 and 0.9 are x = 60, 120 and 180, at half its
        // height.
        EXPECT_EQ (isOrange (im.getPixelAt (60, 10)), c.at30) << c.bipolar << " " << c.value;
        EXPECT_EQ (isOrange (im.getPixelAt (120, 10)), c.at60) << c.bipolar << " " << c.value;
        EXPECT_EQ (isOrange (im.getPixelAt (180, 10)), c.at90) << c.bipolar << " " << c.value;
        slider.setLookAndFeel (nullptr);
    }
}

TEST (OrangeChromeLook, FocusedComboBoxGetsAnOrangeRing)
{
    pv::ui::OrangeChromeLook look;
    // The box can take the keyboard focus only while it is showing in a window, so a bare
    // component would not do here. Declared after the look and before the box, the window outlives
    // its child but not the look.
    HeadlessWindow window;
    juce::ComboBox box;
    box.addItemList ({ "Soft", "Hard" }, 1);
    box.setSelectedId (1, juce::dontSendNotification);
    // Set on the window, the look reaches the box by inheritance, since the box has none of its
    // own.
    window.setLookAndFeel (&look);
    window.addAndMakeVisible (box);
    box.setBounds (0, 0, 120, 24);
    window.open (120, 24);

    // Paints the box anew on each call, so the same pixel on its top edge can be compared before
    // and after the focus changes.
    const auto ringPixel = [&] { return renderOnWhite (box).getPixelAt (60, 1); };
    EXPECT_FALSE (isOrange (ringPixel()));
    box.setWantsKeyboardFocus (true);
    box.grabKeyboardFocus();
    // If the focus was not granted, the test stops here instead of blaming the drawing for a
    // missing ring.
    ASSERT_TRUE (box.hasKeyboardFocus (false));
    EXPECT_TRUE (isOrange (ringPixel())) << ringPixel().toString();
    keepSnapshot (renderOnWhite (box), "combo-focused");
    window.setLookAndFeel (nullptr);
}

} // namespace

// ---------------------------------------------------------------- contrast

namespace
{
// WCAG's relative luminance and contrast ratio.
double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        // Undoes the sRGB curve, since the weights below apply to linear light. They add up to 1,
        // so white has luminance 1 and black 0.
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const double la = luminance (a), lb = luminance (b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. White
    // against black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}
} // namespace

TEST (Contrast, TextReadsAtFourAndAHalfToOneAndKnobRingsShowAtThreeToOneOnEverySurface)
{
    const juce::Colour header { 0xffeceef0 };
    // Each foreground has to pass on all three surfaces, so the one closest to it in luminance
    // decides. Alpha plays no part in contrast(), which treats the colours as opaque.
    const juce::Colour surfaces[] = { pv::hw::col::pocket, pv::hw::col::body, header };
    const struct
    {
        const char* what;
        juce::Colour colour;
        // The lowest ratio accepted: 4.5 for text, 3 for the parts of a knob that are shapes
        // rather than letters.
        double least;
    } cases[] = {
        { "main text", pv::ui::C::text, 4.5 },         { "captions and off labels", pv::ui::C::textDim, 4.5 },
        { "the link line", pv::ui::C::orangeLo, 4.5 }, { "outlines and status text", pv::ui::C::chromeLo, 4.5 },
        { "a knob's track", pv::ui::knobTrack, 3.0 },  { "the edge of a knob's value arc", pv::ui::knobArcEdge, 3.0 },
    };
    for (const auto& c : cases)
        for (const auto surface : surfaces)
            EXPECT_GE (contrast (c.colour, surface), c.least) << c.what << " on " << surface.toDisplayString (false);

    // White on the title badges, dark and dimmed.
    EXPECT_GE (contrast (juce::Colours::white, juce::Colour (0xff141518)), 4.5);
    EXPECT_GE (contrast (juce::Colours::white, juce::Colour (0xff6c7178)), 4.5);
    // Text on the dark combo-box keys.
    EXPECT_GE (contrast (juce::Colours::white, juce::Colour (0xff26282c)), 4.5);
}
