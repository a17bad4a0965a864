// Loading, what the plug-in tells a host about itself, and audio processing
// at every rate and block size a host may use, with automation and every
// module order.
#include "orlune-validate/Validator.h"

#include "Params/ParamText.h"
#include "orlune-host/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace orlune::validate
{
namespace
{
// From telephone and old-game rates up to the studio's highest.
const std::array<double, 8> sampleRates { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
const std::array<int, 16> blockSizes { 1, 2, 3, 7, 16, 31, 32, 64, 100, 128, 441, 512, 1000, 1024, 2048, 4096 };

juce::String layoutName (const juce::AudioChannelSet& s)
{
    return s.isDisabled() ? "disabled" : s.getDescription();
}

void openColdAndWarm (Context& ctx, Outcome& out)
{
    juce::String error;
    auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto first = ctx.load (error);
    if (!out.expect (first != nullptr, "cold open failed: " + error))
        return;
    const double cold = juce::Time::getMillisecondCounterHiRes() - t0;
    first.reset();
    t0 = juce::Time::getMillisecondCounterHiRes();
    auto warm = ctx.load (error);
    if (!out.expect (warm != nullptr, "warm open failed: " + error))
        return;
    const double warmMs = juce::Time::getMillisecondCounterHiRes() - t0;
    // A second instance beside the first, as a host with two tracks has.
    auto second = ctx.load (error);
    out.expect (second != nullptr, "a second instance beside the first failed: " + error);
    out.note ("cold " + juce::String (cold, 1) + " ms, warm " + juce::String (warmMs, 1) + " ms, format " + ctx.format);
    for (int i = 0; i < ctx.scaled (10); ++i)
    {
        auto again = ctx.load (error);
        if (!out.expect (again != nullptr, "reopen " + juce::String (i) + " failed: " + error))
            return;
    }
}

void pluginInfo (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    auto& p = *h->plugin;
    out.expect (p.getName() == "Orlune FX", "name is \"" + p.getName() + "\"");
    out.expect (p.getLatencySamples() == 0, "latency " + juce::String (p.getLatencySamples()));
    const double tail = p.getTailLengthSeconds();
    if (ctx.isLv2())
        out.note ("tail " + juce::String (tail) + " s (LV2 has no tail property; JUCE's LV2 host reports 0)");
    else
        out.expect (std::abs (tail - 10.0) < 1e-9, "tail " + juce::String (tail) + " s, expected 10");
    out.expect (!p.acceptsMidi() && !p.producesMidi(), "declares MIDI");

    const auto main = p.getBusesLayout();
    out.expect (main.getMainInputChannelSet() == juce::AudioChannelSet::stereo(),
                "main input " + layoutName (main.getMainInputChannelSet()));
    out.expect (main.getMainOutputChannelSet() == juce::AudioChannelSet::stereo(),
                "main output " + layoutName (main.getMainOutputChannelSet()));
    const int inputBuses = 2; // main input and sidechain, in every format
    out.expect (p.getBusCount (true) == inputBuses,
                juce::String (p.getBusCount (true)) + " input buses, expected " + juce::String (inputBuses));
    out.expect (p.getBusCount (false) == 1, juce::String (p.getBusCount (false)) + " output buses, expected 1");
    juce::String buses;
    for (int i = 0; i < p.getBusCount (true); ++i)
        buses << (i ? ", " : "") << p.getBus (true, i)->getName() << " "
              << layoutName (p.getBus (true, i)->getCurrentLayout());

    const auto& defs = ctx.registry.defs;
    out.expect (h->params.size() == defs.size(),
                juce::String ((int) h->params.size()) + " parameters, expected " + juce::String ((int) defs.size()));
    out.note (juce::String (p.getParameters().size()) + " host parameters: " + juce::String ((int) h->params.size()) +
              " of the plug-in" + (h->bypass ? " + the wrapper's \"" + h->bypass->getName (64) + "\"" : "") +
              "; input buses: " + buses);

    std::set<juce::String> seen;
    int position = 0;
    for (size_t i = 0; i < h->params.size(); ++i)
    {
        auto* hp = h->params[i];
        const auto& id = h->ids[(int) i];
        const auto* d = h->def (id);
        if (!out.expect (d != nullptr,
                         "parameter " + juce::String ((int) i) + " \"" + hp->getName (64) + "\" has an unknown id"))
            continue;
        out.expect (seen.insert (id).second, id + " appears twice");
        out.expect (hp->getName (256) == d->name, id + " is named \"" + hp->getName (256) + "\"");
        out.expect (hp->isAutomatable(), id + " is not automatable");
        // VST3 hosts see registry order; JUCE's LV2 host sorts by URI.
        if (!ctx.isLv2())
            out.expect (ctx.registry.indexOf (id) == position, id + " at host position " + juce::String (position));
        ++position;
        // The LV2 declares as its default what a new instance has, so that a
        // host's "reset to default" leaves Delay and Reverb on; the VST3 gives
        // the parameter's own default.
        const bool onInANewInstance = id == "fxM_dly_on" || id == "fxM_rev_on";
        const float expectDefault = h->normalisedFor (id, ctx.isLv2() && onInANewInstance ? 1.0f : d->defaultValue);
        out.expect (std::abs (hp->getDefaultValue() - expectDefault) < 1e-4f,
                    id + " default " + juce::String (hp->getDefaultValue()) + ", expected " +
                        juce::String (expectDefault));
        if (d->type == pv::ParamDef::choice)
        {
            out.expect (hp->getNumSteps() == d->choices.size(), id + " has " + juce::String (hp->getNumSteps()) +
                                                                    " steps, expected " +
                                                                    juce::String (d->choices.size()));
            if (!ctx.isLv2()) // JUCE's LV2 host shows choices as numbers
                for (int k = 0; k < d->choices.size(); ++k)
                    out.expect (hp->getText (h->normalisedFor (id, (float) k), 256) == d->choices[k],
                                id + " choice " + juce::String (k) + " reads \"" +
                                    hp->getText (h->normalisedFor (id, (float) k), 256) + "\"");
        }
        else if (d->type == pv::ParamDef::toggle)
            out.expect (hp->getNumSteps() == 2 || hp->isBoolean(), id + " is not a two-step switch");
        else
        {
            // The ends of the range, as the host shows them: the plug-in's own
            // texts ("20.0 kHz", "25%"), read the plug-in's way; JUCE's LV2 host
            // shows plain numbers.
            const auto loText = hp->getText (0.0f, 64), hiText = hp->getText (1.0f, 64);
            const auto read = [&ctx, d] (const juce::String& text)
            { return ctx.isLv2() ? text.getFloatValue() : pv::valueFromText (*d, text).value_or (NAN); };
            const float lo = read (loText), hi = read (hiText);
            const float tol = 1e-3f * (d->range.end - d->range.start);
            out.expect (std::abs (lo - d->range.start) <= tol && std::abs (hi - d->range.end) <= tol,
                        id + " range reads \"" + loText + "\" to \"" + hiText + "\", expected " +
                            juce::String (d->range.start) + ".." + juce::String (d->range.end));
        }
    }
}

// Processes seconds of audio in blocks from sizeFor(call) and checks each.
template <typename SizeFn>
bool processFor (Hosted& h, Outcome& out, double seconds, int maxBlock, SizeFn sizeFor, const juce::String& what,
                 bool trapped = true)
{
    juce::AudioBuffer<float> buffer (h.mainChannels(), maxBlock);
    const auto total = (juce::int64) (seconds * h.preparedRate);
    for (juce::int64 done = 0, call = 0; done < total; ++call)
    {
        const int n = (int) juce::jmin ((juce::int64) sizeFor (call), total - done);
        h.fillInput (buffer, n);
        const auto problem = h.process (buffer, n, trapped);
        if (!problem.isEmpty())
        {
            out.fail (what + ", block " + juce::String (call) + " of " + juce::String (n) + ": " + problem);
            return false;
        }
        done += n;
    }
    return true;
}

void audioProcessing (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    const double seconds = 0.05 * ctx.options.strictness;
    int runs = 0;
    for (bool allOn : { false, true })
    {
        if (allOn)
        {
            switchEveryModuleOn (*h);
            h->setPlain ("mod_src", 1.0f);
            h->setPlain ("duck_on", 1.0f);
        }
        const juce::String rack = allOn ? "every module, Motion and Duck on" : "a new instance's rack";
        for (double sr : sampleRates)
            for (int bs : blockSizes)
            {
                h->prepare (sr, bs);
                if (!processFor (
                        *h, out, seconds, bs, [bs] (juce::int64) { return bs; },
                        rack + " at " + juce::String (sr) + " Hz, blocks of " + juce::String (bs)))
                    return;
                ++runs;
            }
        for (double sr : sampleRates)
        {
            // A size that changes from call to call, never above the prepared one.
            h->prepare (sr, 1024);
            juce::Random r (ctx.random.nextInt64());
            if (!processFor (
                    *h, out, seconds, 1024, [&r] (juce::int64) { return 1 + r.nextInt (1024); },
                    rack + " at " + juce::String (sr) + " Hz, varying blocks"))
                return;
            ++runs;
            // Larger than prepared: LV2 hosts do it although they should not
            // (JUCE's LV2 wrapper then grows its buffer on the audio thread, so
            // the trap is off). The VST3 format forbids it outright, and JUCE's
            // VST3 wrapper copies such a block into scratch buffers of the
            // prepared size, past their end: no host may send one.
            if (ctx.isLv2())
            {
                h->prepare (sr, 256);
                if (!processFor (
                        *h, out, seconds, 4096, [] (juce::int64 call) { return call % 2 ? 4096 : 1000; },
                        rack + " at " + juce::String (sr) + " Hz, blocks above the prepared 256", false))
                    return;
                ++runs;
            }
        }
    }
    out.note (juce::String (runs) + " runs of " + juce::String (seconds, 2) +
              " s: 8/11.025/16/22.05/44.1/48/96/192 kHz, blocks 1..4096, " + "varying" +
              (ctx.isLv2() ? " and above the prepared size" : "") + ", default rack and everything on");
}

// Amplitude of the component at freq over n samples (a Hann-windowed single
// DFT bin): about 1 for a full-scale sine.
float toneAmplitude (const float* x, int n, double freq, double sampleRate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        const double phase = juce::MathConstants<double>::twoPi * freq * i / sampleRate;
        re += w * x[i] * std::cos (phase);
        im -= w * x[i] * std::sin (phase);
        windowSum += w;
    }
    return (float) (2.0 * std::sqrt (re * re + im * im) / windowSum);
}

// Blocks of a 440 Hz sine at 0.3 into the main input (the sidechain keeps its
// kicks) after a first block whose first 64 samples are `burst` on every
// channel. Fails on an output problem; returns what the 100 ms after the burst
// held: the 440 Hz level and, for a rack that moves the tone about (shifter,
// chorus, phaser), the RMS.
struct Heard
{
    float tone = 0.0f, rms = 0.0f;
};

Heard burstThenTone (Hosted& h, Outcome& out, float burst, const juce::String& what)
{
    constexpr int block = 256;
    const double sr = h.preparedRate;
    const int blocks = (int) (0.1 * sr) / block + 1;
    juce::AudioBuffer<float> buffer (h.mainChannels(), block);
    std::vector<float> heard;
    for (int b = 0; b < blocks; ++b)
    {
        h.fillInput (buffer, block);
        for (int i = 0; i < block; ++i)
        {
            const int at = b * block + i;
            const bool inBurst = at < 64;
            const float tone = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * at / sr);
            buffer.setSample (0, i, inBurst ? burst : tone);
            buffer.setSample (1, i, inBurst ? burst : tone);
            if (inBurst)
                for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, burst);
        }
        const auto problem = h.process (buffer, block);
        if (!problem.isEmpty())
        {
            out.fail (what + ", block " + juce::String (b) + ": " + problem);
            return {};
        }
        for (int i = 0; i < block; ++i)
            if (b * block + i >= 64)
                heard.push_back (buffer.getSample (0, i));
    }
    double sum = 0.0;
    for (float v : heard)
        sum += (double) v * v;
    return { toneAmplitude (heard.data(), (int) heard.size(), 440.0, sr),
             (float) std::sqrt (sum / (double) juce::jmax<size_t> (1, heard.size())) };
}

// NaN and infinite samples at the input and the sidechain, NaN and infinite
// values in every parameter, a NaN or infinite tempo and position: the output
// stays finite within -1..+1 and the rack is heard again right after.
void nonFiniteInput (Context& ctx, Outcome& out)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bursts[] = { nan, inf, -inf };
    const auto burstName = [] (float v)
    { return std::isnan (v) ? juce::String ("NaN") : juce::String (v > 0 ? "+Inf" : "-Inf"); };
    int runs = 0;
    for (bool allOn : { false, true })
        for (double sr : { 8000.0, 48000.0, 192000.0 })
            for (float burst : bursts)
            {
                // A new instance for every burst: what it heard first is a NaN.
                juce::String error;
                auto h = ctx.load (error, sr, 256);
                if (!out.expect (h != nullptr, error))
                    return;
                h->prepare (sr, 256);
                if (allOn)
                {
                    switchEveryModuleOn (*h);
                    h->setPlain ("mod_src", 3.0f);
                    h->setPlain ("duck_on", 1.0f);
                    h->setPlain ("duck_src", 0.0f);
                }
                const juce::String what = burstName (burst) + " into " + (allOn ? "every module" : "a new instance") +
                                          " at " + juce::String (sr) + " Hz";
                const auto heard = burstThenTone (*h, out, burst, what);
                if (allOn)
                    out.expect (heard.rms > 0.01f,
                                what + ": the rack is at " + juce::String (heard.rms) + " RMS after it");
                else
                    out.expect (heard.tone > 0.02f, what + ": the tone after it is at " + juce::String (heard.tone));
                ++runs;
            }

    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    h->prepare (48000.0, 256);
    // Every module on; Duck stays off here, so a dip it makes on the beat
    // is not taken for a rack gone quiet.
    switchEveryModuleOn (*h);
    int parameters = 0;
    for (size_t i = 0; i < h->params.size(); ++i)
    {
        auto* p = h->params[i];
        const float before = p->getValue();
        for (float bad : bursts)
        {
            p->setValueNotifyingHost (bad);
            const juce::String what = h->ids[(int) i] + " set to " + burstName (bad);
            burstThenTone (*h, out, 0.0f, what);
            p->setValueNotifyingHost (before);
            const float level = burstThenTone (*h, out, 0.0f, what + ", then back").rms;
            out.expect (level > 0.01f, what + ", then back: the rack is at " + juce::String (level) + " RMS");
        }
        ++parameters;
    }

    // Beat-locked Motion and the tempo-synced delay read the transport.
    h->setPlain ("mod_src", 1.0f);
    h->setPlain ("fxM_dly_mode", 0.0f);
    int transports = 0;
    for (double bad : { (double) nan, (double) inf, (double) -inf })
        for (bool tempo : { true, false })
        {
            if (tempo)
                h->head.bpm = bad;
            else
                h->head.ppqOverride = bad;
            const juce::String what = juce::String (tempo ? "tempo " : "position ") + burstName ((float) bad);
            burstThenTone (*h, out, 0.0f, what);
            h->head.bpm = 120.0;
            h->head.ppqOverride.reset();
            const float level = burstThenTone (*h, out, 0.0f, what + ", then a good one").rms;
            out.expect (level > 0.01f, what + ", then a good one: the rack is at " + juce::String (level) + " RMS");
            ++transports;
        }
    out.note (juce::String (runs) +
              " NaN/Inf bursts into new instances (8, 48, 192 kHz, default rack and every module), " +
              juce::String (parameters) + " parameters set to NaN/+Inf/-Inf, " + juce::String (transports) +
              " broken tempos and positions");
}

void prepareAgain (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    switchEveryModuleOn (*h);
    const std::array<std::pair<double, int>, 5> steps {
        { { 48000.0, 512 }, { 96000.0, 1024 }, { 44100.0, 64 }, { 192000.0, 4096 }, { 48000.0, 32 } }
    };
    for (int round = 0; round < ctx.scaled (4); ++round)
        for (auto [sr, bs] : steps)
        {
            // No releaseResources() in between, as many hosts do.
            h->plugin->prepareToPlay (sr, bs);
            h->preparedRate = sr;
            h->head.sampleRate = sr;
            if (!processFor (
                    *h, out, 0.05, bs, [blockSize = bs] (juce::int64) { return blockSize; },
                    "after preparing again at " + juce::String (sr) + " Hz / " + juce::String (bs)))
                return;
        }
    h->plugin->releaseResources();
    h->prepare (48000.0, 512);
    processFor (
        *h, out, 0.05, 512, [] (juce::int64) { return 512; }, "after release and prepare");
}

void busLayouts (Context& ctx, Outcome& out)
{
    juce::String error;
    auto h = ctx.load (error);
    if (!out.expect (h != nullptr, error))
        return;
    auto& p = *h->plugin;
    h->setPlain ("duck_on", 1.0f);
    h->setPlain ("duck_src", 0.0f);
    h->setPlain ("mod_src", 3.0f);
    const auto stereo = juce::AudioChannelSet::stereo(), mono = juce::AudioChannelSet::mono();
    struct Case
    {
        const char* name;
        juce::AudioChannelSet in, side, outSet;
        bool supported;
    };
    const std::vector<Case> cases {
        { "sidechain off", stereo, juce::AudioChannelSet::disabled(), stereo, true },
        { "stereo sidechain", stereo, stereo, stereo, true },
        { "mono sidechain", stereo, mono, stereo, true },
        { "mono main input", mono, juce::AudioChannelSet::disabled(), stereo, false },
        { "mono output", stereo, juce::AudioChannelSet::disabled(), mono, false },
        { "5.1 output", stereo, juce::AudioChannelSet::disabled(), juce::AudioChannelSet::create5point1(), false },
        { "5.1 sidechain", stereo, juce::AudioChannelSet::create5point1(), stereo, false },
        { "sidechain off again", stereo, juce::AudioChannelSet::disabled(), stereo, true },
    };
    juce::StringArray refusedByFormat, skipped;
    for (const auto& c : cases)
    {
        const bool hasSidechain = p.getBusCount (true) > 1;
        // See Hosted::enableSidechain: JUCE's LV2 host cannot run without it.
        // A plug-in without a sidechain bus (our LV2) has no sidechain to set.
        if ((ctx.isLv2() && hasSidechain && c.side.isDisabled() && c.supported) ||
            (!hasSidechain && !c.side.isDisabled()))
        {
            skipped.add (c.name);
            continue;
        }
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        if (p.getBusCount (true) > 1)
            layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.outSet);
        p.releaseResources();
        const auto before = p.getBusesLayout();
        const bool accepted = p.setBusesLayout (layout);
        if (c.supported && !accepted)
        {
            // JUCE's LV2 host offers only the layout the plug-in's Turtle declares.
            if (ctx.isLv2())
                refusedByFormat.add (c.name);
            else
                out.fail (juce::String (c.name) + " was refused");
        }
        if (!c.supported)
        {
            out.expect (!accepted, juce::String (c.name) + " was accepted");
            out.expect (p.getBusesLayout() == before, juce::String (c.name) + " changed the layout although refused");
        }
        h->prepare (48000.0, 256);
        const auto now = p.getBusesLayout();
        if (!processFor (
                *h, out, 0.1, 256, [] (juce::int64) { return 256; },
                juce::String (c.name) + " (now in " + layoutName (now.getMainInputChannelSet()) + ", side " +
                    layoutName (now.inputBuses.size() > 1 ? now.inputBuses[1] : juce::AudioChannelSet()) + ")"))
            return;
    }
    if (!skipped.isEmpty())
        out.note ((p.getBusCount (true) > 1
                       ? "not tried in JUCE's LV2 host, which connects a disabled bus's ports to null: "
                       : "not tried without a sidechain bus: ") +
                  skipped.joinIntoString (", "));
    if (!refusedByFormat.isEmpty())
        out.note ("JUCE's LV2 host keeps the declared ports (stereo sidechain always connected); refused: " +
                  refusedByFormat.joinIntoString (", "));
}

// One instance for the order test: a rig with or without a sidechain.
struct OrderRig
{
    std::unique_ptr<Hosted> h;
    std::unique_ptr<juce::XmlElement> base;
    juce::MemoryBlock blob;
    std::vector<int> free;
    juce::AudioBuffer<float> buffer;
    bool sidechain = false;
    int checked = 0, mismatched = 0;
    juce::String firstMismatch;
};

juce::String orderText (const std::array<int, 9>& order)
{
    juce::StringArray o;
    for (int s : order)
        o.add (juce::String (s));
    return o.joinIntoString (",");
}

bool makeOrderRig (Context& ctx, Outcome& out, OrderRig& rig, bool sidechain)
{
    juce::String error;
    rig.h = ctx.load (error);
    if (!out.expect (rig.h != nullptr, error))
        return false;
    auto& h = *rig.h;
    rig.sidechain = sidechain;
    auto& p = *h.plugin;
    if (p.getBusCount (true) > 1 && !ctx.isLv2())
    {
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (1) =
            sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        if (!p.setBusesLayout (layout))
            out.fail ("could not " + juce::String (sidechain ? "enable" : "disable") + " the sidechain");
    }
    h.silentSidechain = !sidechain; // LV2: connected, but silent
    h.prepare (48000.0, 32);
    switchEveryModuleOn (h);
    h.setPlain ("duck_on", 1.0f);
    h.setPlain ("duck_src", sidechain ? 0.0f : 1.0f);
    h.setPlain ("mod_src", sidechain ? 3.0f : 1.0f);
    h.settle();
    rig.blob = h.state();
    rig.base = stateElementOf (rig.blob);
    if (!out.expect (rig.base != nullptr, "the state holds no readable state element"))
        return false;
    auto pinned = moduleSwitchIds();
    pinned.addArray ({ "mod_src", "duck_on" });
    for (int i = 0; i < (int) h.params.size(); ++i)
        if (!pinned.contains (h.ids[i]))
            rig.free.push_back (i);
    rig.buffer.setSize (h.mainChannels(), 32);
    return true;
}

// Restores the order, then two 32-sample blocks with random values on random
// parameters before each; every so often the order is read back.
bool runOrder (Context& ctx, Outcome& out, OrderRig& rig, const std::array<int, 9>& order, bool verify)
{
    auto& h = *rig.h;
    auto state = rig.blob;
    replaceStateElement (state, *withOrder (*rig.base, order));
    h.restore (state);
    for (int block = 0; block < 2; ++block)
    {
        for (int k = 0, changes = 1 + ctx.random.nextInt (4); k < changes; ++k)
            h.params[(size_t) rig.free[(size_t) ctx.random.nextInt ((int) rig.free.size())]]->setValueNotifyingHost (
                ctx.random.nextFloat());
        if (ctx.random.nextInt (8) == 0)
            h.setPlain ("mod_src", (float) (1 + ctx.random.nextInt (3)));
        h.fillInput (rig.buffer, 32);
        const auto problem = h.process (rig.buffer);
        if (!problem.isEmpty())
        {
            out.fail ("order " + orderText (order) + (rig.sidechain ? " with" : " without") + " sidechain: " + problem);
            return false;
        }
    }
    if (verify)
    {
        ++rig.checked;
        const auto got = orderOf (h.state());
        if (got != orderText (order) && rig.mismatched++ == 0)
            rig.firstMismatch = "restored order " + orderText (order) + " reads back as \"" + got + "\"";
    }
    return true;
}

// Everything on, Motion and Duck running, random values on random parameters
// before every 32-sample block, through every module order (at strictness 10
// all 362880, taken in turn by an instance with a sidechain and one without).
void automationAndOrders (Context& ctx, Outcome& out)
{
    const bool allOrders = ctx.options.strictness >= 10;
    const int sampled = ctx.scaled (2000);
    OrderRig rigs[2];
    if (!makeOrderRig (ctx, out, rigs[0], false) || !makeOrderRig (ctx, out, rigs[1], true))
        return;
    std::array<int, 9> order;
    std::iota (order.begin(), order.end(), 0);
    std::mt19937 shuffler ((unsigned) ctx.random.nextInt());
    juce::int64 n = 0;
    for (;; ++n)
    {
        if (allOrders ? (n > 0 && !std::next_permutation (order.begin(), order.end())) : n >= sampled)
            break;
        if (!allOrders)
            std::shuffle (order.begin(), order.end(), shuffler);
        if (!runOrder (ctx, out, rigs[n % 2], order, n < 40 || n % 997 == 0))
            return;
    }
    for (auto& rig : rigs)
        if (rig.mismatched > 0)
            out.fail (juce::String (rig.mismatched) + " of " + juce::String (rig.checked) +
                      " restored orders did not hold " +
                      (rig.sidechain ? "(with sidechain): " : "(without sidechain): ") + rig.firstMismatch);
    out.note (juce::String (n) + " order restores (" + (allOrders ? "all 362880 orders" : "random orders") +
              ", alternately with and without sidechain), " + juce::String (n * 2) +
              " automated 32-sample blocks at 48 kHz; " + juce::String (rigs[0].checked + rigs[1].checked) +
              " orders read back");
}
} // namespace

void addProcessingTests (std::vector<Test>& tests)
{
    tests.push_back ({ "open cold and warm", 1, openColdAndWarm });
    tests.push_back ({ "plug-in info", 1, pluginInfo });
    tests.push_back ({ "audio processing", 1, audioProcessing });
    tests.push_back ({ "non-finite input, parameters and transport", 1, nonFiniteInput });
    tests.push_back ({ "prepare again without release", 3, prepareAgain });
    tests.push_back ({ "bus layouts", 3, busLayouts });
    tests.push_back ({ "automation through every module order", 4, automationAndOrders });
}

} // namespace orlune::validate
