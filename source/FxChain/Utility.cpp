#include "FxChain/Utility.h"
#include "Params/Choices.h"

#include <cmath>

namespace pv
{

namespace
{
// Damping of both utility filters: Q = 1/1.802, about 0.555, a touch softer
// than Butterworth so the corner does not bump.
constexpr float svfDamping = 1.802f;

// Trapezoidal state-variable filter coefficients for a cut-off in Hz, kept
// between 10 Hz and just below Nyquist where tan() would run away.
void design (Utility::Svf& l, Utility::Svf& r, float cutoff, double sampleRate) noexcept
{
    const float fc = cutoff < 10.0f ? 10.0f : juce::jmin (cutoff, (float) (0.49 * sampleRate));
    const float g = std::tan (juce::MathConstants<float>::pi * fc / (float) sampleRate);
    const float a1 = 1.0f / (1.0f + g * (g + svfDamping));
    const float a2 = g * a1;
    const float a3 = g * a2;
    for (auto* s : { &l, &r })
    {
        s->a1 = a1;
        s->a2 = a2;
        s->a3 = a3;
        s->k = svfDamping;
    }
}

struct SvfOut
{
    float low, high;
};

inline SvfOut step (Utility::Svf& s, float x) noexcept
{
    const float d = x - s.ic2eq;
    const float bp = s.a1 * s.ic1eq + s.a2 * d;
    const float lp = s.ic2eq + s.a2 * s.ic1eq + s.a3 * d;
    s.ic1eq = 2.0f * bp - s.ic1eq;
    s.ic2eq = 2.0f * lp - s.ic2eq;
    return { lp, x - s.k * bp - lp };
}

// A filter's output in place of its input by `position` of `length` samples
// into its fade: at 0 the input is left exactly as it is, at `length` the
// filter's output replaces it exactly.
inline void blendIn (float& l, float& r, float filteredL, float filteredR, int position, int length) noexcept
{
    if (position <= 0)
        return;
    if (position >= length)
    {
        l = filteredL;
        r = filteredR;
        return;
    }
    const float g = (float) position / (float) length;
    l += g * (filteredL - l);
    r += g * (filteredR - r);
}
} // namespace

namespace
{
// Mid/side rebuild in one of the four modes; width scales the side.
inline void midSide (MidSide mode, float width, float& l, float& r) noexcept
{
    float mid = 0.5f * (l + r);
    float side = 0.0f;
    if (mode != MidSide::midOnly)
    {
        side = 0.5f * (l - r) * width;
        if (mode == MidSide::sideOnly)
            mid = 0.0f;
    }
    if (mode == MidSide::swap)
    {
        l = mid - side;
        r = mid + side;
    }
    else
    {
        l = mid + side;
        r = mid - side;
    }
}

// Filters retuned by a moving knob are redesigned this often within a call.
constexpr int retuneInterval = 16;
} // namespace

void Utility::prepare (const juce::dsp::ProcessSpec& spec, int newFadeLength)
{
    sampleRate = spec.sampleRate;
    fadeLength = newFadeLength;
    monoLP.prepare (spec);
    monoHP.prepare (spec);
    monoLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    monoHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    reset();
}

void Utility::reset()
{
    monoLP.reset();
    monoHP.reset();
    monoCache = -1.0f;
    for (auto* s : { &highPassL, &highPassR, &lowPassL, &lowPassR })
        s->ic1eq = s->ic2eq = 0.0f;
    filtersSettled = false;
    modeFade.forget();
    for (auto* g : { &gainGlide, &panLGlide, &panRGlide, &widthGlide, &hpGlide, &lpGlide })
        g->valid = false;
}

void Utility::process (float* left, float* right, int n, const FxP& p) noexcept
{
    if (!isOn (p.util_on))
    {
        modeFade.forget();
        return;
    }

    gainGlide.follow (juce::Decibels::decibelsToGain (p.util_gain));

    // Balance pan: the side panned towards stays at unity, the other follows
    // the constant-power curve down to silence. 1.4142 (not exactly root two)
    // leaves the centre a hair under unity, 0.99999.
    const float theta = (juce::jlimit (-1.0f, 1.0f, p.util_pan) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    panLGlide.follow (juce::jmin (1.0f, 1.4142f * std::cos (theta)));
    panRGlide.follow (juce::jmin (1.0f, 1.4142f * std::sin (theta)));
    widthGlide.follow (p.util_width);
    const bool levelsGlide = gainGlide.moving() || panLGlide.moving() || panRGlide.moving() || widthGlide.moving();
    float gain = gainGlide.to, gL = panLGlide.to, gR = panRGlide.to, width = widthGlide.to;

    const bool monoBass = p.util_mono > 10.0f;
    // Retuning costs a few trigonometric calls; the small wobbles of a
    // modulated knob are not worth them.
    if (monoBass && std::abs (p.util_mono - monoCache) > 0.5f)
    {
        monoCache = p.util_mono;
        monoLP.setCutoffFrequency (p.util_mono);
        monoHP.setCutoffFrequency (p.util_mono);
    }

    // A moving corner is redesigned every few samples along its glide; a
    // steady one once per call.
    hpGlide.follow (p.util_hp);
    lpGlide.follow (p.util_lp);
    const bool cornersGlide = hpGlide.moving() || lpGlide.moving();
    design (highPassL, highPassR, p.util_hp, sampleRate);
    design (lowPassL, lowPassR, p.util_lp, sampleRate);

    // At the ends of their knobs the filters are out of circuit, not merely
    // tuned out of the audio band.
    const bool highPass = p.util_hp > 21.0f;
    const bool lowPass = p.util_lp < 19900.0f;
    const int hpTarget = highPass ? fadeLength : 0;
    const int lpTarget = lowPass ? fadeLength : 0;
    if (!filtersSettled)
    {
        hpFade = hpTarget;
        lpFade = lpTarget;
        filtersSettled = true;
    }
    const auto mode = choiceEntry<MidSide> (p.util_ms);
    modeFade.follow ((int) mode, fadeLength);
    const auto previousMode = (MidSide) modeFade.previous;

    for (int i = 0; i < n; ++i)
    {
        float l = left[i], r = right[i];

        if (levelsGlide)
        {
            gain = gainGlide.at (i, n);
            gL = panLGlide.at (i, n);
            gR = panRGlide.at (i, n);
            width = widthGlide.at (i, n);
        }
        if (cornersGlide && i % retuneInterval == 0)
        {
            const int end = juce::jmin (n, i + retuneInterval) - 1;
            design (highPassL, highPassR, hpGlide.at (end, n), sampleRate);
            design (lowPassL, lowPassR, lpGlide.at (end, n), sampleRate);
        }

        if (monoBass)
        {
            const float lowL = monoLP.processSample (0, l);
            const float lowR = monoLP.processSample (1, r);
            const float highL = monoHP.processSample (0, l);
            const float highR = monoHP.processSample (1, r);
            const float m = 0.5f * (lowL + lowR);
            l = highL + m;
            r = highR + m;
        }

        if (modeFade.fading())
        {
            // A new mode fades in over the old one.
            float oldL = l, oldR = r;
            midSide (previousMode, width, oldL, oldR);
            midSide (mode, width, l, r);
            const float w = modeFade.step (fadeLength);
            l = oldL + w * (l - oldL);
            r = oldR + w * (r - oldR);
        }
        else
        {
            midSide (mode, width, l, r);
        }

        // Both filters run even while out, so their memories follow the signal,
        // and each comes in and goes out over a short fade: a filter's output
        // is phase-shifted against its input even where it passes the level
        // (ten degrees at 220 Hz from a 22 Hz high-pass), so switching over
        // in one sample would still step.
        const float hpL = step (highPassL, l).high, hpR = step (highPassR, r).high;
        hpFade += hpFade < hpTarget ? 1 : (hpFade > hpTarget ? -1 : 0);
        blendIn (l, r, hpL, hpR, hpFade, fadeLength);
        const float lpL = step (lowPassL, l).low, lpR = step (lowPassR, r).low;
        lpFade += lpFade < lpTarget ? 1 : (lpFade > lpTarget ? -1 : 0);
        blendIn (l, r, lpL, lpR, lpFade, fadeLength);

        left[i] = l * gain * gL;
        right[i] = r * gain * gR;
    }
}

} // namespace pv
