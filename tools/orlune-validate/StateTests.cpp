// Parameters and state as a host drives them: random values, text round
// trips, saving and restoring, and restoring while audio runs.
#include "orlune-validate/Validator.h"

#include "orlune-host/PluginHost.h"

#include <atomic>
#include <set>
#include <thread>

namespace orlune::validate
{
namespace
{
// Snaps a normalised value to the nearest step the parameter can hold. With 5 steps there are 4
// intervals, so 0.3 becomes round (1.2) / 4 = 0.25. The test for more than one step keeps the
// divisor from being zero, and a continuous parameter gets its value back unchanged.
float quantised (const juce::AudioProcessorParameter& p, float v)
{
    const int steps = p.getNumSteps();
    if (p.isDiscrete() && steps > 1 && steps < 0x7fffffff)
        return std::round (v * (float) (steps - 1)) / (float) (steps - 1);
    return v;
}

// The plain value the plug-in holds, from its state element.
std::map<juce::String, float> plainValues (const juce::MemoryBlock& state)
{
    // Stays empty when the block holds no state element, so a caller that looks up an id finds it
    // missing rather than reading a default. If an id occurs twice, the later element wins.
    std::map<juce::String, float> values;
    if (auto xml = stateElementOf (state))
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
    return values;
}

// Drives all parameters to 0 in the first round and to 1 in the second, so both ends of each range
// are tried, then to random values. Each value is checked twice: at once through the parameter's
// text, and after processing against the plain value in the saved state. The first failure ends
// the test.
void parameterFuzzing (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 512);
    int textTrips = 0, valueChecks = 0;
    for (int round = 0; round < ctx.scaled (40); ++round)
    {
        std::vector<float> set (h->params.size());
        for (size_t i = 0; i < h->params.size(); ++i)
        {
            auto* p = h->params[i];
            const auto& id = h->ids[(int) i];
            float v = ctx.random.nextFloat();
            if (round == 0)
                v = 0.0f;
            else if (round == 1)
                v = 1.0f;
            p->setValueNotifyingHost (v);
            // Read back rather than copied from v, because a stepped parameter may snap what it is
            // given. The later comparison with the state starts from this value.
            set[i] = p->getValue();
            // Value to text and back: the text names the value (to the host's
            // float precision), and a switch or choice reads back exactly.
            const auto text = p->getText (set[i], 1024);
            const float back = p->getValueForText (text);
            const auto again = p->getText (back, 1024);
            ++textTrips;
            // A discrete parameter must pass both tests, the same text and the same step. A
            // continuous one needs only one of them: its text may be rounded, so the value read
            // back can be off while showing the same text, or the text can differ while the value
            // is within 1e-4.
            const bool same = p->isDiscrete() ? again == text && std::abs (back - quantised (*p, set[i])) < 1e-6f
                                              : again == text || std::abs (back - set[i]) < 1e-4f;
            if (!out.expect (same, id + ": " + juce::String (set[i]) + " shown \"" + text + "\" reads back as " +
                                       juce::String (back) + ", shown \"" + again + "\""))
                return;
            // Either the raw value or its step is accepted, since a parameter may keep what it was
            // given or snap it. With 5 steps, setting 0.3 may read back as 0.3 or 0.25.
            if (!out.expect (std::abs (p->getValue() - v) < 1e-4f ||
                                 std::abs (p->getValue() - quantised (*p, v)) < 1e-4f,
                             id + ": set " + juce::String (v) + ", reads " + juce::String (p->getValue())))
                return;
        }
        // Process, then the plug-in's own values must be what the host set.
        h->settle();
        h->settle();
        const auto values = plainValues (h->state());
        for (size_t i = 0; i < h->params.size(); ++i)
        {
            const auto& id = h->ids[(int) i];
            const auto* d = h->def (id);
            const auto it = values.find (id);
            if (!out.expect (d != nullptr && it != values.end(), id + " is missing from the state"))
                return;
            // Works out the plain value from the normalised one by the parameter's type. With 4
            // choices, 0.67 gives round (2.01), index 2. A toggle is on only above 0.5, so exactly
            // 0.5 is off. The linear branch undoes the mapping that normalisedFor uses for the
            // same flag, and the last one applies the range's own curve.
            const float expected = d->type == pv::ParamDef::choice
                                       ? std::round (set[i] * (float) (d->choices.size() - 1))
                                   : d->type == pv::ParamDef::toggle ? (set[i] > 0.5f ? 1.0f : 0.0f)
                                   : h->linearRanges ? d->range.start + set[i] * (d->range.end - d->range.start)
                                                     : d->range.convertFrom0to1 (set[i]);
            // The tolerance grows with the range: a span of 19980 allows about 2, a span of 1
            // about 0.0001. The added constant keeps it above zero however narrow the range.
            const float tol = 1e-4f * (d->range.end - d->range.start) + 1e-6f;
            ++valueChecks;
            if (!out.expect (std::abs (it->second - expected) <= tol,
                             id + ": host set " + juce::String (set[i]) + " (" + juce::String (expected) +
                                 "), plug-in holds " + juce::String (it->second)))
                return;
        }
    }
    out.note (juce::String (textTrips) + " value/text round trips, " + juce::String (valueChecks) +
              " host-set values found in the plug-in's state");
}

// Works on normalised values and on the switches too, so a module may end up off. A test that
// needs them all running must call switchEveryModuleOn afterwards. The bypass parameter is
// untouched, because load keeps it out of params.
void randomise (Hosted& h, juce::Random& r)
{
    for (auto* p : h.params)
        p->setValueNotifyingHost (r.nextFloat());
}

// Each round saves a random state, moves everything away from it and restores it. It then compares
// three things in turn: the values the host sees, the plain values inside the state, and the bytes
// of a second save and restore.
void stateRoundTrip (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 512);
    std::set<juce::String> drifted;
    for (int round = 0; round < ctx.scaled (20); ++round)
    {
        randomise (*h, ctx.random);
        h->settle();
        const auto saved = h->state();
        // Hosts keep what they set; a switch or choice holds its step.
        std::vector<float> values;
        for (auto* p : h->params)
            values.push_back (quantised (*p, p->getValue()));

        // New random values before restoring, so that a restore which did nothing would show up as
        // changed parameters.
        randomise (*h, ctx.random);
        h->settle();
        h->restore (saved);
        h->settle();

        int changed = 0;
        juce::String first;
        // The increment sits behind the comparison, so it counts each parameter that differs,
        // while the text is built only for the first of them.
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs (quantised (*h->params[i], h->params[i]->getValue()) - values[i]) > 1e-5f && changed++ == 0)
                first =
                    h->ids[(int) i] + " " + juce::String (values[i]) + " -> " + juce::String (h->params[i]->getValue());
        if (!out.expect (changed == 0, juce::String (changed) +
                                           " parameters not back at their saved values after "
                                           "restoring (first: " +
                                           first + ")"))
            return;
        // The plug-in's own values: APVTS restores a value through its
        // normalised form, so a skewed range may move in the last float digit
        // on the first restore; after that the bytes must hold still.
        const auto again = h->state();
        const auto a = plainValues (saved), b = plainValues (again);
        // The count test comes before b.at, which would throw on a missing id. An id the registry
        // does not know has no range to scale by, so its tolerance is zero and it must match
        // exactly.
        for (const auto& [id, v] : a)
        {
            const auto* d = h->def (id);
            const float tol = d != nullptr ? 1e-6f * (d->range.end - d->range.start) : 0.0f;
            if (!out.expect (b.count (id) && std::abs (b.at (id) - v) <= tol,
                             id + " saved " + juce::String (v, 9) + ", restored " +
                                 juce::String (b.count (id) ? b.at (id) : 0.0f, 9)))
                return;
            // Within tolerance but not bit for bit the same: the id is remembered for the note at
            // the end and the test goes on. Being a set, it names an id once however many rounds
            // moved it.
            if (!juce::exactlyEqual (b.at (id), v))
                drifted.insert (id);
        }
        // Restores the second save and not the first one, because its values have already been
        // through a restore and should no longer move.
        h->restore (again);
        h->settle();
        const auto third = h->state();
        if (!out.expect (third == again, "a state saved after a restore does not read back byte-identical (" +
                                             juce::String ((int) again.getSize()) + " vs " +
                                             juce::String ((int) third.getSize()) + " bytes)"))
            return;
    }
    if (!drifted.empty())
    {
        juce::StringArray names;
        for (const auto& id : drifted)
            names.add (id);
        out.note ("moved in the last float digit on a first restore (APVTS restores through the normalised value): " +
                  names.joinIntoString (", "));
    }
    // A state moved to a new instance, as a host reopening a project does.
    randomise (*h, ctx.random);
    h->settle();
    const auto saved = h->state();
    auto fresh = ctx.load (error);
    if (!out.expect (fresh != nullptr, error))
        return;
    fresh->prepare (48000.0, 512);
    fresh->restore (saved);
    fresh->settle();
    out.expect (fresh->state() == saved, "a new instance restored from the state saves different bytes");
    out.note ("states of " + juce::String ((int) saved.getSize()) + " bytes, round trips identical");
}

// Processing keeps running on its own thread while another one restores
// states, as hosts that load presets off the message thread do.
void stateFromBackgroundThread (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 256);
    switchEveryModuleOn (*h);
    h->setPlain ("duck_on", 1.0f);
    h->settle();
    std::vector<juce::MemoryBlock> states;
    // Builds four states with different module orders, so the order found at the end tells which
    // state was loaded last. The list is rotated left by i: for i = 1 it becomes 7, 6, 5, 4, 3, 2,
    // 1, 0, 8.
    for (int i = 0; i < 4; ++i)
    {
        randomise (*h, ctx.random);
        // The random values may have switched modules off, so they are switched on again before
        // the state is taken.
        switchEveryModuleOn (*h);
        h->settle();
        auto s = h->state();
        if (auto xml = stateElementOf (s))
        {
            std::array<int, 9> order { 8, 7, 6, 5, 4, 3, 2, 1, 0 };
            std::rotate (order.begin(), order.begin() + i, order.end());
            replaceStateElement (s, *withOrder (*xml, order));
        }
        states.push_back (s);
    }
    std::atomic<bool> stop { false };
    // A plain string shared without a lock. The audio thread alone reads and writes it while it
    // runs, and this thread looks at it only after joining. A first problem also ends the audio
    // loop, so later blocks cannot overwrite it.
    juce::String problem;
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> b (h->mainChannels(), 256);
            while (!stop && problem.isEmpty())
            {
                h->fillInput (b, 256);
                problem = h->process (b);
                ++blocks;
            }
        });
    // scaled gives at least 1, so the index of the last restore below cannot be negative.
    const int restores = ctx.scaled (200);
    // Set by the loader after its last restore. It ends the message loop below, which has to run
    // until then because a blocking join could leave the loader waiting for the message thread.
    std::atomic<bool> loaded { false };
    std::thread loader (
        [&]
        {
            for (int i = 0; i < restores; ++i)
                h->restore (states[(size_t) i % states.size()]);
            loaded = true;
        });
    // The message thread keeps running meanwhile: JUCE's VST3 host takes the
    // message manager lock for a restore from another thread.
    while (!loaded)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    // The order matters: the loader is joined first so that audio is still running during the
    // restores, then the audio thread is told to stop and joined. From here on this thread alone
    // uses the instance.
    loader.join();
    stop = true;
    audio.join();
    out.expect (problem.isEmpty(), problem);
    h->settle();
    // The loader walks the states in turn, so the last one follows from the count: 200 restores
    // over 4 states end on index 199 % 4 = 3.
    const auto last = states[(size_t) (restores - 1) % states.size()];
    const auto now = h->state();
    const auto want = plainValues (last), got = plainValues (now);
    int wrong = 0;
    juce::String first;
    for (const auto& [id, v] : want)
    {
        const auto* d = h->def (id);
        const float tol = d != nullptr ? 1e-6f * (d->range.end - d->range.start) : 0.0f;
        // A missing id counts as wrong, and being tested first it also keeps got.at from throwing.
        // The text describes the first difference only.
        if ((!got.count (id) || std::abs (got.at (id) - v) > tol) && wrong++ == 0)
            first = id + " " + juce::String (v) + " -> " + juce::String (got.count (id) ? got.at (id) : 0.0f);
    }
    out.expect (wrong == 0, "after the last background restore " + juce::String (wrong) +
                                " parameters differ from that state (first: " + first + ")");
    // Compared as text, so the plug-in must write the order back in the comma-separated form that
    // withOrder puts in.
    out.expect (orderOf (now) == orderOf (last), "after the last background restore the order is \"" + orderOf (now) +
                                                     "\", not \"" + orderOf (last) + "\"");
    out.note (juce::String (restores) + " restores from a background thread during " + juce::String (blocks.load()) +
              " blocks");
}
} // namespace

// The test functions are local to this source, so these entries are the only way to reach them.
// They are appended, leaving tests already in the list in front.
void addStateTests (std::vector<Test>& tests)
{
    tests.push_back ({ "parameter fuzzing", 2, parameterFuzzing });
    tests.push_back ({ "state round trip", 2, stateRoundTrip });
    tests.push_back ({ "state restored from a background thread while processing", 5, stateFromBackgroundThread });
}

} // namespace orlune::validate
