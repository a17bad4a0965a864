#include "Params/ParamText.h"

#include <cmath>

namespace pv
{

namespace
{
using Unit = ParamDef::Unit;

// Adding 0.0 below turns a rounded -0 into 0, so nothing reads "-0.0".

// A number with as many decimals (two at most) as leave three significant
// figures; the decimals are chosen on the rounded value, so a value shown
// reads back to one that shows the same ("9.996" is "10.0", not "10.00").
juce::String threeFigures (double v)
{
    for (int decimals = 2; decimals > 0; --decimals)
    {
        const double scale = std::pow (10.0, decimals);
        const double rounded = std::round (v * scale) / scale;
        if (std::abs (rounded) < std::pow (10.0, 3 - decimals))
            return juce::String (rounded + 0.0, decimals);
    }
    const double rounded = std::round (v);
    return juce::String ((juce::int64) rounded);
}

juce::String fixed (double v, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (v * scale) / scale;
    return juce::String (rounded + 0.0, decimals);
}

juce::String hertzText (double hz)
{
    if (std::abs (hz) < 0.005)
        return "0 Hz";
    if (std::abs (std::round (hz)) < 1000.0)
        return threeFigures (hz) + " Hz";
    return threeFigures (hz / 1000.0) + " kHz";
}

juce::String millisecondsText (double ms)
{
    if (std::abs (std::round (ms)) < 1000.0)
        return threeFigures (ms) + " ms";
    return fixed (ms / 1000.0, 2) + " s";
}

juce::String percentText (double fraction)
{
    const double rounded = std::round (fraction * 100.0);
    return juce::String ((juce::int64) rounded) + "%";
}

juce::String panText (double pan)
{
    const auto amount = (juce::int64) std::round (std::abs (pan) * 100.0);
    if (amount == 0)
        return "C";
    return juce::String (amount) + (pan < 0.0 ? "L" : "R");
}

// A typed text split into its number and what follows it ("2.5 kHz" is 2.5
// and "khz"); a comma counts as a decimal point.
struct Typed
{
    double number = 0.0;
    juce::String rest;
};

std::optional<Typed> splitNumber (const juce::String& text)
{
    auto t = text.trim().toLowerCase().replace (",", ".").replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");
    int end = 0;
    bool digits = false, point = false;
    if (end < t.length() && (t[end] == '-' || t[end] == '+'))
        ++end;
    for (; end < t.length(); ++end)
    {
        const auto c = t[end];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits)
        return std::nullopt;
    const double number = t.substring (0, end).getDoubleValue();
    if (!std::isfinite (number))
        return std::nullopt;
    return Typed { number, t.substring (end).trim() };
}

// Whether a value is shown in the larger of its parameter's two units (s
// rather than ms, kHz rather than Hz), as valueText shows it.
bool shownInLargerUnit (Unit unit, double plain)
{
    switch (unit)
    {
        case Unit::milliseconds: return std::abs (std::round (plain)) >= 1000.0;
        case Unit::seconds: return std::abs (std::round (plain * 1000.0)) >= 1000.0;
        case Unit::hertz: return std::abs (std::round (plain)) >= 1000.0;
        case Unit::decibels:
        case Unit::ratio:
        case Unit::percent:
        case Unit::pan:
        case Unit::none: break;
    }
    return false;
}

// A bare number read in the smaller or the larger display unit, as a plain value.
double inDisplayUnit (Unit unit, double number, bool larger)
{
    switch (unit)
    {
        case Unit::milliseconds: return larger ? number * 1000.0 : number;
        case Unit::seconds: return larger ? number : number / 1000.0;
        case Unit::hertz: return larger ? number * 1000.0 : number;
        case Unit::decibels:
        case Unit::ratio:
        case Unit::percent:
        case Unit::pan:
        case Unit::none: break;
    }
    return number;
}

bool hasTwoDisplayUnits (Unit unit)
{
    return unit == Unit::milliseconds || unit == Unit::seconds || unit == Unit::hertz;
}

// A plain value from the number and its unit, or nothing for a unit that
// does not belong to the parameter.
std::optional<double> withUnit (Unit unit, const Typed& typed)
{
    const double v = typed.number;
    const auto& u = typed.rest;
    switch (unit)
    {
        case Unit::decibels:
            if (u.isEmpty() || u == "db")
                return v;
            break;
        case Unit::hertz:
            if (u.isEmpty() || u == "hz")
                return v;
            if (u == "k" || u == "khz")
                return v * 1000.0;
            break;
        case Unit::milliseconds:
        case Unit::seconds:
        {
            // A bare number is in the parameter's own unit.
            const double toPlain = unit == Unit::seconds ? 1.0 : 1000.0;
            if (u.isEmpty())
                return v;
            if (u == "ms")
                return v / 1000.0 * toPlain;
            if (u == "s" || u == "sec")
                return v * toPlain;
            break;
        }
        case Unit::ratio:
        {
            if (u.isEmpty())
                return v;
            if (!u.startsWithChar (':'))
                break;
            const auto below = splitNumber (u.substring (1));
            if (below && below->rest.isEmpty() && below->number > 0.0)
                return v / below->number;
            break;
        }
        case Unit::percent:
            if (u.isEmpty() || u == "%")
                return v / 100.0;
            break;
        case Unit::pan:
        {
            // "25L", "25 % R", or a signed percentage (left negative).
            auto side = u.trimCharactersAtStart ("%").trim();
            if (side.isEmpty())
                return v / 100.0;
            if (side == "l" || side == "left")
                return -std::abs (v) / 100.0;
            if (side == "r" || side == "right")
                return std::abs (v) / 100.0;
            break;
        }
        case Unit::none:
            if (u.isEmpty())
                return v;
            break;
    }
    return std::nullopt;
}

std::optional<double> panFromWords (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "c" || t == "center" || t == "centre")
        return 0.0;
    // A side alone is all the way to that side.
    if (t == "l" || t == "left")
        return -1.0;
    if (t == "r" || t == "right")
        return 1.0;
    // "L25", "R 30"
    if (t.startsWithChar ('l') || t.startsWithChar ('r'))
    {
        const auto amount = splitNumber (t.substring (1).trim());
        if (amount && (amount->rest.isEmpty() || amount->rest == "%"))
            return (t.startsWithChar ('l') ? -1.0 : 1.0) * std::abs (amount->number) / 100.0;
    }
    return std::nullopt;
}
} // namespace

juce::String valueText (const ParamDef& def, float plainValue)
{
    if (def.type == ParamDef::toggle)
        return plainValue > 0.5f ? "On" : "Off";
    if (def.type == ParamDef::choice)
        return def.choices[juce::jlimit (0, juce::jmax (0, def.choices.size() - 1), (int) plainValue)];

    const double v = plainValue;
    switch (def.unit)
    {
        case Unit::decibels: return fixed (v, 1) + " dB";
        case Unit::hertz: return hertzText (v);
        case Unit::milliseconds: return millisecondsText (v);
        case Unit::seconds: return millisecondsText (v * 1000.0);
        case Unit::ratio: return fixed (v, 1) + ":1";
        case Unit::percent: return percentText (v);
        case Unit::pan: return panText (v);
        case Unit::none: break;
    }
    return threeFigures (v);
}

std::optional<float> valueFromText (const ParamDef& def, const juce::String& text, std::optional<float> current)
{
    const auto t = text.trim();
    if (def.type == ParamDef::toggle)
    {
        const auto word = t.toLowerCase();
        if (word == "on" || word == "yes" || word == "true" || word == "1")
            return 1.0f;
        if (word == "off" || word == "no" || word == "false" || word == "0")
            return 0.0f;
        return std::nullopt;
    }
    if (def.type == ParamDef::choice)
    {
        for (int i = 0; i < def.choices.size(); ++i)
            if (def.choices[i].equalsIgnoreCase (t))
                return (float) i;
        // The index, as hosts without the choice texts show it.
        if (t.containsOnly ("0123456789") && t.isNotEmpty() && t.getIntValue() < def.choices.size())
            return (float) t.getIntValue();
        return std::nullopt;
    }

    std::optional<double> v;
    if (def.unit == Unit::pan)
        v = panFromWords (t);
    if (!v)
    {
        if (const auto typed = splitNumber (t))
        {
            if (typed->rest.isEmpty() && current && hasTwoDisplayUnits (def.unit))
            {
                const bool larger = shownInLargerUnit (def.unit, *current);
                const double shownUnit = inDisplayUnit (def.unit, typed->number, larger);
                const double otherUnit = inDisplayUnit (def.unit, typed->number, !larger);
                const auto inside = [&def] (double x) { return x >= def.range.start && x <= def.range.end; };
                v = !inside (shownUnit) && inside (otherUnit) ? otherUnit : shownUnit;
            }
            else
            {
                v = withUnit (def.unit, *typed);
            }
        }
    }
    if (!v || !std::isfinite (*v))
        return std::nullopt;
    return juce::jlimit (def.range.start, def.range.end, (float) *v);
}

} // namespace pv
