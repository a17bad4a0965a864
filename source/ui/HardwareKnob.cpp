/*
 * Paints a rotary knob from plain vector shapes, sized from a single diameter, and derives its
 * look from a slider's state. hardwareKnobStyleFor turns the slider's range, enabled state and
 * properties into a style, which drawHardwareKnob then paints from back to front: ring, value arc,
 * centre dot, shadow, skirt, face, rim and pointer. Later layers cover earlier ones, so the order
 * of the steps matters. Nothing is kept between calls.
 */
#include "ui/HardwareKnob.h"

#include <cmath>

namespace pv::ui
{

HardwareKnobStyle hardwareKnobStyleFor (juce::Slider& slider, juce::Colour accent)
{
    HardwareKnobStyle s;
    s.accent = accent;
    // A control its module ignores now is drawn as a disabled one, though it
    // still turns.
    s.enabled = slider.isEnabled() && !(bool) slider.getProperties()["ignored"];
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
    {
        s.bipolar = true;
        // Taken through the slider's own mapping, so zero sits where the pointer stands at zero: a
        // linear range of -12 to 24 gives 0.333. In the other branch the centre stays at its
        // default, the middle.
        s.centre = (float) slider.valueToProportionOfLength (0.0);
    }
    else
    {
        s.bipolar = (bool) slider.getProperties()["bipolar"];
    }
    return s;
}

namespace
{
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Sine goes to x and minus cosine to y because angle 0 is twelve o'clock and y grows
    // downwards; a quarter turn lands at three o'clock.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Rectangle<float> circleAround (juce::Point<float> c, float diameter)
{
    return { c.x - diameter / 2.0f, c.y - diameter / 2.0f, diameter, diameter };
}
} // namespace

float knobRingRadius (juce::Rectangle<float> bounds, const HardwareKnobStyle& style)
{
    // Must match D and ringR in drawHardwareKnob, or whatever is placed by this radius misses the
    // ring. Bounds of 100 at size 0.74 give 36.
    return juce::jmin (bounds.getWidth(), bounds.getHeight()) * style.size / 2.0f - 1.0f;
}

void drawHardwareKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float position, float startAngle,
                       float endAngle, const HardwareKnobStyle& style)
{
    const float D = juce::jmin (bounds.getWidth(), bounds.getHeight()) * style.size;
    if (D < 8.0f)
        return;

    const float cx = bounds.getCentreX(), cy = bounds.getCentreY();
    const float r = D / 2.0f;
    const float range = endAngle - startAngle;
    const float arcStart = style.bipolar ? startAngle + style.centre * range : startAngle;
    // Clamped, so a position outside 0..1 cannot carry the pointer or the arc past the ends of the
    // travel.
    const float valueAngle = startAngle + range * juce::jlimit (0.0f, 1.0f, position);
    const float a = style.enabled ? 1.0f : 0.45f;

    // Ring: the travel, the value arc and, for bipolar knobs, a dot at the centre.
    const float t = juce::jmax (0.07f * r, 1.6f);
    const float ringR = r - 1.0f;

    g.setColour (knobTrack.withAlpha (a));
    strokeArc (g, cx, cy, ringR, startAngle, endAngle, t);

    // The arc lies on a darker edge, so it stands out from a light panel.
    const float arcLo = juce::jmin (arcStart, valueAngle), arcHi = juce::jmax (arcStart, valueAngle);
    // A bipolar value below the centre has the smaller angle, hence the sorted ends. A zero-length
    // arc is skipped because its rounded caps would still leave a blob.
    if (arcHi - arcLo > 0.001f)
    {
        g.setColour (knobArcEdge.withAlpha (a));
        // The extra 1.6 shows as a rim of 0.8 pixels on either side of the coloured arc.
        strokeArc (g, cx, cy, ringR, arcLo, arcHi, t + 1.6f);
        g.setColour (style.accent.withMultipliedAlpha (a));
        strokeArc (g, cx, cy, ringR, arcLo, arcHi, t);
    }

    if (style.bipolar)
    {
        g.setColour (juce::Colour (0xff6b7178).withAlpha (a));
        g.fillEllipse (circleAround (onCircle (cx, cy, ringR, arcStart), 1.4f * t));
    }

    // Body: a face lifted above the centre on a skirt, so light seems to come
    // from the top left and the shadow falls down to the right.
    const float R = 0.74f * r;
    // The face is centred 0.11 R above the knob's centre and the skirt's circle, k lower, 0.11 R
    // below it, so the body as a whole stays centred in the ring.
    const float x0 = cx - R, y0 = cy - 0.11f * R - R;
    const float k = 0.22f * R;
    const float d = 2.0f * R;

    // The largest disc comes first; where the three overlap the shadow adds up to about 20 %, and
    // it fades outwards in steps.
    for (int i = 3; i >= 1; --i)
    {
        g.setColour (juce::Colours::black.withAlpha (0.07f * a));
        g.fillEllipse (x0 + 0.02f * R * (float) i, y0 + k + 0.04f * R * (float) i, d + 0.06f * R * (float) i,
                       d + 0.06f * R * (float) i);
    }

    juce::Path skirt;
    skirt.addEllipse (x0, y0 + k, d, d);
    // Fills the gap at the sides between the face's circle and the lower one.
    skirt.addRectangle (x0, y0 + R, d, k);
    juce::ColourGradient skirtFill (juce::Colour (0xffc9cdd2), x0, 0.0f, juce::Colour (0xff7d838a), x0 + d, 0.0f,
                                    false);
    skirtFill.addColour (0.35, juce::Colour (0xffb3b8be));
    g.setGradientFill (skirtFill);
    g.fillPath (skirt);

    const float edge = juce::jmax (0.0f, d - 0.6f);
    g.setColour (juce::Colours::black.withAlpha (0.25f * a));
    g.drawEllipse (x0 + 0.3f, y0 + k + 0.3f, edge, edge, 0.8f);

    juce::ColourGradient faceFill (juce::Colour (0xfff3f4f6), x0 + 0.3f * R, y0 + 0.2f * R, juce::Colour (0xffbfc4c9),
                                   x0 + d, y0 + d, true);
    faceFill.addColour (0.6, juce::Colour (0xffdadde1));
    g.setGradientFill (faceFill);
    g.fillEllipse (x0, y0, d, d);

    const float fx = x0 + R, fy = y0 + R;
    // The lower limit keeps the turned grooves apart on small knobs: R = 10 would otherwise put
    // them 0.9 pixels apart.
    const float ringStep = juce::jmax (1.5f, 0.09f * R);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x09));
    for (float rho = 0.25f * R; rho < 0.95f * R; rho += ringStep)
        g.drawEllipse (fx - rho, fy - rho, 2.0f * rho, 2.0f * rho, 0.6f);

    const float rim = juce::jmax (0.0f, d - 1.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.95f * a), x0, y0,
                                             juce::Colour (0xff8d939a).withAlpha (a), x0 + d, y0 + d, false));
    g.drawEllipse (x0 + 0.5f, y0 + 0.5f, rim, rim, juce::jmax (0.045f * R, 0.9f));

    // Skirt and face are filled opaque even when disabled, so a half-transparent layer greys the
    // face. It goes on before the pointer, which stays readable on top.
    if (!style.enabled)
    {
        g.setColour (juce::Colour (0x80d6d9dd));
        g.fillEllipse (x0, y0, d, d);
    }

    // Pointer: a dark dimple with a light lower lip.
    const float p = juce::jmax (0.2f * R, 2.6f);
    // Placed around the raised face's centre, not the ring's, so the dimple moves with the face.
    const auto q = onCircle (fx, fy, 0.66f * R, valueAngle);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
    g.fillEllipse (circleAround (q.translated (0.0f, 0.6f), p));
    g.setColour (juce::Colour (style.enabled ? 0xff2a2d31 : 0x802a2d31));
    g.fillEllipse (circleAround (q, p));
}

} // namespace pv::ui
