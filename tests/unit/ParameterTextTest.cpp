// The texts hosts and the knob bubble show for every parameter, and the values
// typed texts turn back into, through the real processor's host parameters.
#include "FxPlugin/PluginProcessor.h"
#include "Params/ParamText.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Unit = pv::ParamDef::Unit;

// The tests share one processor, so a parameter that a test moves has to go back to its default
// before the test ends: some texts are read against the current value, and a leftover setting
// would change what a later test gets.
class ParameterText : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { processor = new PulsanvexFxProcessor(); }
    static void TearDownTestSuite()
    {
        // The pointer is cleared along with the delete, so nothing static still refers to the old
        // processor if the suite is set up again in the same run.
        delete processor;
        processor = nullptr;
    }

    // The id has to be a registered one, because getParameter gives null for an unknown id and the
    // result is dereferenced here.
    static juce::RangedAudioParameter& param (const juce::String& id) { return *processor->apvts.getParameter (id); }
    // Takes the value in the parameter's own unit and normalises it first, since getText works on
    // the 0 to 1 scale. The parameter itself is not moved.
    static juce::String shown (const juce::String& id, float plain)
    {
        auto& p = param (id);
        return p.getText (p.convertTo0to1 (plain), 0);
    }
    // The reverse of shown: text to normalised to plain value. It only converts and sets nothing,
    // so a test that depends on the current value has to set that beforehand.
    static float typed (const juce::String& id, const juce::String& text)
    {
        auto& p = param (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }

    static PulsanvexFxProcessor* processor;
};

PulsanvexFxProcessor* ParameterText::processor = nullptr;

// How far a value may move through its own text: half the last shown digit.
float halfLastDigit (const pv::ParamDef& d, float plain)
{
    // Pan, gain and feedback can be negative, while the room for rounding depends on the size
    // alone.
    const float a = std::abs (plain);
    switch (d.unit)
    {
        // One decimal is shown, so a step is 0.1 and half of it 0.05.
        case Unit::decibels:
        case Unit::ratio: return 0.05f;
        // The plain value is a fraction shown as whole percent: one step is 0.01, half of it
        // 0.005.
        case Unit::percent:
        case Unit::pan: return 0.005f;
        // Three significant figures, two decimals at most.
        case Unit::hertz:
        // With three figures the rounding is coarsest, relative to the value, just at a power of
        // ten: 100 Hz moves by up to 0.5, which is 0.005 x 100. The added 0.005 covers small
        // values held to two decimals, such as 0.05 Hz.
        case Unit::milliseconds:
        case Unit::none: return 0.005f * a + 0.005f;
        // The same rule for a value kept in seconds but shown in milliseconds when short: 0.005 ms
        // is 0.000005 s.
        case Unit::seconds: return 0.005f * a + 0.000005f;
    }
    return 0.0f;
}

// ... and a hair for the float arithmetic.
float displayPrecision (const pv::ParamDef& d, float plain)
{
    // The factor covers rounding that grows with the value, the constant covers values near zero.
    // For decibels the limit comes to about 0.050006.
    return 1.0001f * halfLastDigit (d, plain) + 1.0e-6f;
}

// Walks each registered parameter through 401 evenly spaced positions and sends every value
// through its text and back.
TEST_F (ParameterText, EveryValueReadsBackWithinItsDisplayPrecision)
{
    for (const auto& d : pv::Registry::fxOnly().defs)
    {
        SCOPED_TRACE (d.id);
        auto& p = param (d.id);
        EXPECT_TRUE (p.getLabel().isEmpty()) << "hosts get no unit label";
        for (int k = 0; k <= 400; ++k)
        {
            // Going to plain and back first puts the position on a value the parameter can hold. A
            // switch asked for 0.25 would otherwise be compared with a setting it never has.
            const float normalised = p.convertTo0to1 (p.convertFrom0to1 ((float) k / 400.0f));
            const float plain = p.convertFrom0to1 (normalised);
            const auto text = p.getText (normalised, 0);
            const float back = p.convertFrom0to1 (p.getValueForText (text));
            // The value read back has to give the very same text. A value may lie within the
            // tolerance and still round to the neighbouring text, which the check below would let
            // through.
            ASSERT_EQ (p.getText (p.convertTo0to1 (back), 0), text) << plain << " reads back as " << back;
            // Choices and switches have no rounding to allow for, so they must come back exactly.
            if (d.type == pv::ParamDef::continuous)
                ASSERT_LE (std::abs (back - plain), displayPrecision (d, plain)) << "\"" << text << "\"";
            else
                ASSERT_EQ (back, plain) << "\"" << text << "\"";
        }
    }
}

TEST_F (ParameterText, ValuesReadAsAProducerExpects)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Several rows sit where rounding changes more than a digit: -0.01 dB loses its minus sign
    // along with its last digit, and 999.7 Hz rounds to 1000 at three figures and so moves on to
    // kHz. fxM_comp_rel is kept in milliseconds and duck_rel in seconds, yet 1000 and 1 both read
    // "1.00 s".
    const Case cases[] = {
        { "fxM_util_gain", -6.0f, "-6.0 dB" },
        { "fxM_util_gain", -0.01f, "0.0 dB" },
        { "output", 24.0f, "24.0 dB" },
        { "fxM_eq_midf", 440.0f, "440 Hz" },
        { "fxM_eq_midf", 2500.0f, "2.50 kHz" },
        { "fxM_eq_midf", 999.7f, "1.00 kHz" },
        { "fxM_util_lp", 20000.0f, "20.0 kHz" },
        { "fxM_util_hp", 20.0f, "20.0 Hz" },
        { "fxM_util_mono", 0.0f, "0 Hz" },
        { "fxM_chor_rate", 0.05f, "0.05 Hz" },
        { "fxM_phas_rate", 5.0f, "5.00 Hz" },
        { "fxM_comp_atk", 0.1f, "0.10 ms" },
        { "fxM_comp_atk", 10.0f, "10.0 ms" },
        { "fxM_comp_rel", 120.0f, "120 ms" },
        { "fxM_comp_rel", 1000.0f, "1.00 s" },
        { "duck_rel", 0.25f, "250 ms" },
        { "duck_rel", 0.03f, "30.0 ms" },
        { "duck_rel", 1.0f, "1.00 s" },
        { "fxM_comp_ratio", 4.0f, "4.0:1" },
        { "fxM_comp_ratio", 20.0f, "20.0:1" },
        { "fxM_dly_mix", 0.25f, "25%" },
        { "fxM_dly_fb", 0.98f, "98%" },
        { "fxM_phas_fb", -0.5f, "-50%" },
        { "mod_depth", -1.0f, "-100%" },
        { "fxM_util_width", 2.0f, "200%" },
        { "fxM_util_pan", 0.0f, "C" },
        { "fxM_util_pan", -0.25f, "25L" },
        { "fxM_util_pan", 1.0f, "100R" },
        { "fxM_rev_type", 4.0f, "Convolution" },
        { "fxM_shift_mode", 0.0f, "Shift Up" },
        { "mod_rate", 12.0f, "1/4 D" },
        { "fxM_rev_on", 1.0f, "On" },
        { "duck_on", 0.0f, "Off" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shown (c.id, c.plain), juce::String (c.text)) << c.id << " at " << c.plain;
}

TEST_F (ParameterText, TypedTextsWithOrWithoutTheirUnitSetTheValue)
{
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // The expected value is in the parameter's own unit, so "0.8 s" gives 800 for fxM_comp_rel
    // while "250 ms" gives 0.25 for duck_rel. A comma counts as a decimal point, and a choice can
    // be typed by name in any case or by index.
    const Case cases[] = {
        { "fxM_util_gain", "-6", -6.0f },       { "fxM_util_gain", "-6.0 dB", -6.0f },
        { "fxM_util_gain", " -4.5dB ", -4.5f }, { "fxM_util_gain", "99 dB", 12.0f }, // kept inside the range
        { "fxM_eq_midf", "440", 440.0f },       { "fxM_eq_midf", "440 Hz", 440.0f },
        { "fxM_eq_midf", "2.5 kHz", 2500.0f },  { "fxM_eq_midf", "2,5k", 2500.0f },
        { "fxM_comp_rel", "250", 250.0f },      { "fxM_comp_rel", "0.8 s", 800.0f },
        { "fxM_comp_atk", "5 ms", 5.0f },       { "duck_rel", "0.5", 0.5f },
        { "duck_rel", "250 ms", 0.25f },        { "fxM_comp_ratio", "8", 8.0f },
        { "fxM_comp_ratio", "8:1", 8.0f },      { "fxM_comp_ratio", "2.5 : 1", 2.5f },
        { "fxM_dly_mix", "40", 0.4f },          { "fxM_dly_mix", "40%", 0.4f },
        { "mod_depth", "-30 %", -0.3f },        { "fxM_util_pan", "C", 0.0f },
        { "fxM_util_pan", "25L", -0.25f },      { "fxM_util_pan", "L25", -0.25f },
        { "fxM_util_pan", "30 R", 0.3f },       { "fxM_util_pan", "-40", -0.4f },
        { "fxM_rev_type", "plate", 1.0f },      { "fxM_rev_type", "Convolution", 4.0f },
        { "fxM_rev_type", "3", 3.0f },          { "fxM_dist_on", "on", 1.0f },
        { "fxM_dist_on", "Off", 0.0f },         { "fxM_dist_on", "1", 1.0f },
    };
    // The tolerance grows with the value: about 2.5 at 2500 Hz, 0.0014 at 0.4.
    for (const auto& c : cases)
        EXPECT_NEAR (typed (c.id, c.text), c.plain, 1.0e-3f * (1.0f + std::abs (c.plain)))
            << c.id << " typed \"" << c.text << "\"";
}

// A bare number is read in the unit the value is shown in at the moment, as
// the producer reads it off the knob; when that unit would put it outside the
// range and the other one would not, it is the other one. A side alone pans
// all the way.
TEST_F (ParameterText, ABareNumberIsInTheUnitTheValueIsShownIn)
{
    struct Case
    {
        const char* id;
        float current;
        const char* shownAs;
        const char* text;
        float plain;
    };
    // The same typed text can mean different things: "3" is 3 kHz while the knob shows "2.50 kHz",
    // and also while it shows "440 Hz", because 3 Hz lies outside the range.
    const Case cases[] = {
        { "duck_rel", 0.25f, "250 ms", "250", 0.25f },
        { "duck_rel", 0.25f, "250 ms", "400", 0.4f },
        { "duck_rel", 1.0f, "1.00 s", "0.5", 0.5f },
        { "duck_rel", 1.0f, "1.00 s", "250", 0.25f }, // 250 s lies beyond the range, 250 ms inside
        { "fxM_comp_rel", 120.0f, "120 ms", "250", 250.0f },
        { "fxM_comp_rel", 1000.0f, "1.00 s", "0.5", 500.0f },
        { "fxM_comp_rel", 1000.0f, "1.00 s", "1.00", 1000.0f },
        { "fxM_eq_midf", 2500.0f, "2.50 kHz", "3", 3000.0f },
        { "fxM_eq_midf", 2500.0f, "2.50 kHz", "440", 440.0f },
        { "fxM_eq_midf", 440.0f, "440 Hz", "600", 600.0f },
        { "fxM_eq_midf", 440.0f, "440 Hz", "3", 3000.0f },
        { "fxM_util_pan", 0.0f, "C", "L", -1.0f },
        { "fxM_util_pan", 0.0f, "C", "right", 1.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Has to come before typed, which reads a bare number against the parameter's current
        // value.
        p.setValueNotifyingHost (p.convertTo0to1 (c.current));
        // Confirms the row's premise, that the value really is shown in the unit the typed number
        // is meant to follow.
        EXPECT_EQ (shown (c.id, c.current), c.shownAs) << c.id;
        EXPECT_NEAR (typed (c.id, c.text), c.plain, 1.0e-3f * (1.0f + std::abs (c.plain)))
            << c.id << " showing \"" << c.shownAs << "\", typed \"" << c.text << "\"";
        p.setValueNotifyingHost (p.getDefaultValue());
    }
}

TEST_F (ParameterText, TextThatNamesNoValueKeepsTheCurrentSetting)
{
    struct Case
    {
        const char* id;
        float current;
        const char* text;
    };
    // Besides plain words, the rows hold a unit of the wrong kind, a ratio to zero, an index past
    // the list and numbers that parse to something unusable: "nan", and "1e999", which is beyond a
    // double.
    const Case cases[] = {
        { "fxM_util_gain", -3.0f, "loud" },    { "fxM_util_gain", -3.0f, "" },    { "fxM_eq_midf", 1500.0f, "5 dB" },
        { "fxM_dly_mix", 0.6f, "nan" },        { "fxM_comp_ratio", 6.0f, "4:0" }, { "fxM_util_pan", 0.5f, "up" },
        { "fxM_rev_type", 3.0f, "Cathedral" }, { "fxM_rev_type", 3.0f, "9" },     { "fxM_dist_on", 1.0f, "maybe" },
        { "duck_rel", 0.5f, "1e999" },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Moves the parameter first, since at its default a fall back to the default could not be
        // told from keeping the setting.
        p.setValueNotifyingHost (p.convertTo0to1 (c.current));
        EXPECT_NEAR (typed (c.id, c.text), c.current, 1.0e-4f * (1.0f + std::abs (c.current)))
            << c.id << " \"" << c.text << "\"";
        p.setValueNotifyingHost (p.getDefaultValue());
    }
}

// The knob's bubble shows the parameter's text and takes typed values.
TEST_F (ParameterText, TheKnobBubbleShowsTheSameText)
{
    const auto& def = *pv::Registry::fxOnly().find ("fxM_eq_midf");
    // The knob is attached to the shared processor's parameters and must go before it. As a local
    // it does, ahead of TearDownTestSuite.
    pv::ui::Knob knob (processor->apvts, def);
    // The slider works in plain hertz, not in 0 to 1, so its text functions take and give 2500 and
    // 3000 directly.
    EXPECT_EQ (knob.slider.getTextFromValue (2500.0), "2.50 kHz");
    EXPECT_NEAR (knob.slider.getValueFromText ("3k"), 3000.0, 0.01);
}

} // namespace
