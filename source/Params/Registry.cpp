/*
 * Builds the table of parameter definitions and turns it into the JUCE parameters a host sees. The
 * b, c and f calls of Reg go through add to append a definition, then fill in its kind, range and
 * default, and return that default. Registration order matters: it fixes the indices the lookups
 * return and the order in which parameters enter the layout. makeParameterLayout wraps each
 * definition in a bool, choice or float parameter whose text passes through valueText and
 * valueFromText, so the host's text follows the same rules as the rest of the program.
 */
#include "Params/Choices.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"
#include "Params/ParamText.h"

#include <cmath>
#include <memory>

namespace pv
{

// Appends a definition and files its position under the prefixed id; a repeated id would leave
// both definitions in place with the index pointing at the later one. The caller gets a reference
// to the stored element and writes the remaining fields straight into it. Don't keep that
// reference past the next add, since a further push_back may move the elements.
ParamDef& Reg::add (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
                    const juce::String& help)
{
    ParamDef d;
    d.id = idPrefix + id;
    d.name = name;
    d.label = label;
    d.help = help;
    d.offset = offset;
    reg->defs.push_back (d);
    reg->index[d.id] = (int) reg->defs.size() - 1;
    return reg->defs.back();
}

float Reg::b (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
              bool defaultOn, const juce::String& help)
{
    auto& d = add (offset, id, name, label, help);
    d.type = ParamDef::toggle;
    // Step 1 leaves just the two ends, 0 for off and 1 for on.
    d.range = juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f);
    d.defaultValue = defaultOn ? 1.0f : 0.0f;
    return d.defaultValue;
}

float Reg::c (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
              const juce::StringArray& choices, int defaultIndex, const juce::String& help)
{
    auto& d = add (offset, id, name, label, help);
    d.type = ParamDef::choice;
    d.choices = choices;
    // The plain value is the index into the list: four choices give 0 to 3 in steps of 1. The
    // lower bound of 1 keeps the range from being empty when the list has one entry or none.
    d.range = juce::NormalisableRange<float> (0.0f, (float) juce::jmax (1, choices.size() - 1), 1.0f);
    d.defaultValue = (float) defaultIndex;
    return d.defaultValue;
}

float Reg::f (std::uint64_t offset, const juce::String& id, const juce::String& name, const juce::String& label,
              ParamDef::Unit unit, float min, float max, float defaultValue, const juce::String& help, float centre)
{
    auto& d = add (offset, id, name, label, help);
    d.type = ParamDef::continuous;
    d.unit = unit;
    // Interval 0 means no snapping and skew 1 a linear knob. A centre strictly between the ends
    // then bends the travel so that this value sits halfway: on 0 to 1 with centre 0.25 the skew
    // becomes log 0.5 / log 0.25 = 0.5, and 0.25 maps to 0.25^0.5 = 0.5.
    d.range = juce::NormalisableRange<float> (min, max, 0.0f, 1.0f);
    // -1 is the "no centre" marker even where -1 lies inside the range (the
    // threshold, the EQ gains, input/output): those knobs stay linear.
    if (!juce::exactlyEqual (centre, -1.0f) && centre > min && centre < max)
        d.range.setSkewForCentre (centre);
    d.defaultValue = defaultValue;
    return d.defaultValue;
}

// Returns positions in defs, in registration order. The match is case-sensitive, and an empty
// prefix matches every definition.
std::vector<int> Registry::parametersStartingWith (const juce::String& prefix) const
{
    std::vector<int> found;
    for (size_t i = 0; i < defs.size(); ++i)
        if (defs[i].id.startsWith (prefix))
            found.push_back ((int) i);
    return found;
}

// Takes a stage as an index into moduleStems; one outside that table gives an empty list.
std::vector<int> Registry::moduleParameters (int stage) const
{
    if (stage < 0 || stage >= (int) std::size (moduleStems))
        return {};
    const auto all = parametersStartingWith (juce::String (modulePrefix) + moduleStems[stage]);
    std::vector<int> shown;
    // One pass per kind puts switches first, then choices, then knobs, and keeps registration
    // order inside a kind. A knob, a switch and a choice registered at 4, 5 and 6 come back as 5,
    // 6, 4.
    for (const int kind : { (int) ParamDef::toggle, (int) ParamDef::choice, (int) ParamDef::continuous })
        for (const int i : all)
            if (defs[(size_t) i].type == kind)
                shown.push_back (i);
    return shown;
}

const Registry& Registry::fxOnly()
{
    // Built on the first call and shared from then on; C++ makes threads that arrive during the
    // build wait for it.
    static const Registry registry = []
    {
        using U = ParamDef::Unit;
        Registry r;
        Reg reg { &r, {} };
        reg.idPrefix = "fxM_";
        addFx (reg);
        // Reg puts the prefix before each id it adds, so it has to be cleared here, or "input"
        // would be registered as "fxM_input".
        reg.idPrefix = {};

        reg.f (PV_RECORD_OFFSET (input), "input", "Input", "INPUT", U::decibels, -24.0f, 24.0f, 0.0f,
               "Input level in dB.");
        reg.f (PV_RECORD_OFFSET (output), "output", "Output", "OUTPUT", U::decibels, -24.0f, 24.0f, 0.0f,
               "Output level in dB.");
        reg.c (PV_RECORD_OFFSET (mod_src), "mod_src", "Motion Source", "MOTION", Choices::motionSources, 0,
               "MOTION moves one knob for you. LFO = a sweep in time with the song. Envelope = follows how "
               "loud the input is. Sidechain = follows the track sent to the sidechain.");
        reg.c (PV_RECORD_OFFSET (mod_rate), "mod_rate", "Motion Rate", "RATE", Choices::syncDivs, 3,
               "How long one LFO sweep takes, in musical time.");
        // Percent parameters hold fractions as plain values: the range is -1 to 1, not -100 to
        // 100.
        reg.f (PV_RECORD_OFFSET (mod_depth), "mod_depth", "Motion Depth", "DEPTH", U::percent, -1.0f, 1.0f, 0.5f,
               "How far the knob moves. Negative = the opposite way.");
        reg.c (PV_RECORD_OFFSET (mod_target), "mod_target", "Motion Target", "TARGET", Choices::motionTargets, 6,
               "Which knob MOTION moves.");
        reg.b (PV_RECORD_OFFSET (duck_on), "duck_on", "Duck", "DUCK", false,
               "DUCK: turns the sound down on every kick, for pumping pads and clear low end.");
        reg.c (PV_RECORD_OFFSET (duck_src), "duck_src", "Duck Source", "SOURCE", Choices::duckSources, 1,
               "Sidechain input = ducks when the track you route to the sidechain hits (usually the kick). "
               "Every beat = a built-in pump on each beat.");
        reg.f (PV_RECORD_OFFSET (duck_amt), "duck_amt", "Duck Amount", "AMOUNT", U::percent, 0.0f, 1.0f, 0.6f,
               "How far the sound dips.");
        // Plain values are in seconds, so this runs from 30 ms to 1 s.
        reg.f (PV_RECORD_OFFSET (duck_rel), "duck_rel", "Duck Release", "RELEASE", U::seconds, 0.03f, 1.0f, 0.25f,
               "How fast it comes back up.");
        return r;
    }();
    return registry;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (const Registry& registry)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& d : registry.defs)
    {
        // The 1 is JUCE's version hint for the parameter, not part of the id.
        const juce::ParameterID pid { d.id, 1 };
        // The text functions own a copy of the definition, and see the
        // parameter they belong to once it exists: a text that names no value
        // leaves the current one.
        const auto def = std::make_shared<const ParamDef> (d);
        // A shared slot rather than a plain pointer, because the functions below are copied into
        // the parameter before it exists. All the copies see the address once it is stored. The
        // slot doesn't own the parameter.
        const auto self = std::make_shared<const juce::RangedAudioParameter*> (nullptr);
        auto current = [self, def]
        {
            const auto* p = *self;
            // getValue is normalised to 0 to 1, while the text functions work on plain values,
            // hence the conversion. Until the slot is filled the default stands in.
            return p != nullptr ? p->convertFrom0to1 (p->getValue()) : def->defaultValue;
        };
        auto shown = [def] (float plain, int maximumLength)
        {
            const auto text = valueText (*def, plain);
            // A maximum length of 0 or less means no limit.
            return maximumLength > 0 ? text.substring (0, maximumLength) : text;
        };
        auto typed = [def, current] (const juce::String& text)
        {
            // Read once, as it serves twice: it tells valueFromText which unit a bare number is
            // in, and it is the result when the text names nothing.
            const float now = current();
            return valueFromText (*def, text, now).value_or (now);
        };

        std::unique_ptr<juce::RangedAudioParameter> param;
        // The JUCE classes hand their text functions different types, so the bool and choice cases
        // adapt shown and typed to a bool and an index, while the float case passes them as they
        // are.
        switch (d.type)
        {
            case ParamDef::toggle:
                param = std::make_unique<juce::AudioParameterBool> (
                    pid, d.name, d.defaultValue > 0.5f,
                    juce::AudioParameterBoolAttributes()
                        .withStringFromValueFunction ([shown] (bool on, int length)
                                                      { return shown (on ? 1.0f : 0.0f, length); })
                        .withValueFromStringFunction ([typed] (const juce::String& text)
                                                      { return typed (text) > 0.5f; }));
                break;
            case ParamDef::choice:
                param = std::make_unique<juce::AudioParameterChoice> (
                    pid, d.name, d.choices, (int) d.defaultValue,
                    juce::AudioParameterChoiceAttributes()
                        .withStringFromValueFunction ([shown] (int index, int length)
                                                      { return shown ((float) index, length); })
                        .withValueFromStringFunction ([typed] (const juce::String& text)
                                                      { return (int) std::lround (typed (text)); }));
                break;
            default:
                param = std::make_unique<juce::AudioParameterFloat> (pid, d.name, d.range, d.defaultValue,
                                                                     juce::AudioParameterFloatAttributes()
                                                                         .withStringFromValueFunction (shown)
                                                                         .withValueFromStringFunction (typed));
                break;
        }
        *self = param.get();
        // The move empties param, so the slot must be filled before it. The parameter itself stays
        // at the same address, which keeps the stored pointer good.
        layout.add (std::move (param));
    }
    return layout;
}

} // namespace pv
