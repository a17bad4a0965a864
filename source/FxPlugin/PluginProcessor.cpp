#include "FxPlugin/PluginProcessor.h"

#include "FxPlugin/MessageThreadHold.h"
#include "FxPlugin/MotionDuck.h"
#include "FxPlugin/PluginEditor.h"
#include "Params/Choices.h"

#include <cmath>
#include <limits>

namespace
{
// The loudest input the modules are given: 60 dB above full scale is no real
// signal, and it keeps every module's arithmetic far from overflow.
constexpr float inputCeiling = 1000.0f;

// Non-finite samples become silence before any module sees them: one NaN in a
// filter, delay line or reverb would otherwise stay there for good.
inline float sanitise (float x) noexcept
{
    return std::isfinite (x) ? juce::jlimit (-inputCeiling, inputCeiling, x) : 0.0f;
}

// The last word on the output: within -1..+1, and NaN (which every comparison
// lets through) becomes 0.
inline float clampOutput (float x) noexcept
{
    return x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);
}

// Peak of one sidechain channel, skipping what is not a number (or infinite),
// so a bad sample there cannot latch the Duck's or Motion's envelope.
float finitePeak (const float* x, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        if (a > peak && a <= std::numeric_limits<float>::max())
            peak = a;
    }
    return peak;
}
} // namespace

juce::AudioProcessor::BusesProperties PulsanvexFxProcessor::declaredBuses()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    return BusesProperties()
        .withInput ("Input", stereo, true)
        .withOutput ("Output", stereo, true)
        .withInput ("Sidechain", stereo, false);
}

juce::AudioProcessorValueTreeState PulsanvexFxProcessor::makeParameterTree (juce::AudioProcessor& processor)
{
    // The tree starts its message-thread timer before it has added its
    // parameters; a host building us on another thread would let that timer
    // read the parameter table while it is being filled (ThreadSanitizer
    // caught it in the LV2's create-and-destroy stress run). The hold ends
    // with this function, once the returned tree is whole.
    auto layout = pv::makeParameterLayout (pv::Registry::fxOnly());
    const pv::MessageThreadHold hold;
    return juce::AudioProcessorValueTreeState (processor, nullptr, stateType, std::move (layout));
}

PulsanvexFxProcessor::PulsanvexFxProcessor()
    : juce::AudioProcessor (declaredBuses()), apvts (makeParameterTree (*this)), history (*this),
      link ("Orlune FX", pv::AnvexLink::defaultFolder(), pv::AnvexLink::standardLockName,
            pv::AnvexLink::Joining::whenAsked)
{
    registry = &pv::Registry::fxOnly();
    rawValues.reserve (registry->defs.size());
    for (const auto& d : registry->defs)
        rawValues.push_back (apvts.getRawParameterValue (d.id));

    chain.loadBuiltInHall();

    // A new instance starts with Delay and Reverb on; their declared defaults
    // stay off, so a reset to default switches them off.
    for (const char* id : { "fxM_dly_on", "fxM_rev_on" })
        if (auto* p = apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (1.0f));

    // A new instance's rack is where the user starts: undo must not switch
    // Delay and Reverb off again. Off the message thread the history's own
    // timer does the reset, so its fields stay on one thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        history.doReset();
    else
        history.resetRequested.store (true);

    irLoader.call = [this] { loadPendingImpulseResponse(); };
}

PulsanvexFxProcessor::~PulsanvexFxProcessor()
{
    stopMessageThreadWork();
}

void PulsanvexFxProcessor::stopMessageThreadWork()
{
    // Our timers (the parameter tree's, the history's, the link's) and the
    // impulse-response loader run on the message thread. JUCE stops a timer
    // without waiting for a callback already under way there, and the tree's
    // callback even starts its timer again; LV2 hosts destroy instances on
    // threads of their own, so such a callback went on with freed members
    // (AddressSanitizer caught it in a create-and-destroy stress run). So the
    // stop happens with the message thread held between two of its messages,
    // where none of those callbacks can be running.
    const pv::MessageThreadHold hold;
    history.stopTimer();
    link.stopTimer();
    // The tree's timer is a private base: reached by a C-style cast, the one
    // cast that may name an inaccessible base.
    ((juce::Timer&) apvts).stopTimer();
    irLoader.cancelPendingUpdate();
}

juce::AudioProcessorEditor* PulsanvexFxProcessor::createEditor()
{
    return new PulsanvexFxEditor (*this);
}

void PulsanvexFxProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The instance joins the link once it is really in use (prepared here, or
    // its window shown by the editor): tools that only construct it, such as
    // the build's manifest helpers (which even build an editor) and hosts'
    // scanners, leave the user's link file alone.
    link.join();
    chain.prepare (sampleRate, samplesPerBlock);
    maxSlice = juce::jmax (512, samplesPerBlock);
}

bool PulsanvexFxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses[0];
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses[0];
    if (mainOut != stereo || mainIn != stereo)
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.inputBuses[1];
        if (!(side.isDisabled() || side == juce::AudioChannelSet::mono() || side == stereo))
            return false;
    }
    return true;
}

void PulsanvexFxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    pv::fillRecord (params, *registry, [this] (size_t i) { return rawValues[i]->load (std::memory_order_relaxed); });

    const double sr = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    double bpm = 128.0;
    double blockStart = beatClock;
    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            // A tempo or position that is not a finite number counts as none given.
            const double hostBpm = pos->getBpm().orFallback (128.0);
            bpm = std::isfinite (hostBpm) && hostBpm > 0.0 ? hostBpm : 128.0;
            if (pos->getIsPlaying())
            {
                const double ppq = pos->getPpqPosition().orFallback (0.0);
                blockStart = std::isfinite (ppq) ? ppq : 0.0;
            }
        }
    }
    if (!std::isfinite (blockStart))
        blockStart = 0.0;
    const int numSamples = buffer.getNumSamples();
    const double beatsPerSample = bpm / 60.0 / sr;
    beatClock = blockStart + (double) numSamples * beatsPerSample;

    // The bus views index the buffer's channel array by the layout, so a
    // buffer with fewer channels than the layout promises is left alone
    // rather than read past its end.
    const int channels = buffer.getNumChannels();
    if (numSamples <= 0 || channels < 2 || getChannelCountOfBus (true, 0) < 2)
    {
        lastSliceCount = 0;
        return;
    }
    auto mainBus = getBusBuffer (buffer, true, 0);
    float* left = mainBus.getWritePointer (0);
    float* right = mainBus.getWritePointer (1);

    const juce::AudioBuffer<float>* side = nullptr;
    juce::AudioBuffer<float> sideView;
    if (getBusCount (true) > 1)
    {
        const auto* bus = getBus (true, 1);
        const int sideChannels = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        if (sideChannels > 0 && getChannelIndexInProcessBlockBuffer (true, 1, 0) + sideChannels <= channels)
        {
            sideView = getBusBuffer (buffer, true, 1);
            side = &sideView;
        }
    }

    const float inGain = juce::Decibels::decibelsToGain (params.input);
    const float outGain = juce::Decibels::decibelsToGain (params.output);
    const auto motionSource = pv::choiceEntry<pv::MotionSource> (params.mod_src);
    const bool motionActive = motionSource != pv::MotionSource::off;
    const bool duckOn = params.duck_on > 0.5f;
    const int sliceLength = (motionActive || duckOn) ? 32 : maxSlice;
    const auto coeffs = pv::blockCoefficients (params, sliceLength, sr);
    // The levels are only read by the Envelope and Sidechain sources and by a
    // sidechain-triggered Duck; an idle rack skips measuring them.
    const bool needInputLevel = motionSource == pv::MotionSource::envelope;
    const bool needSidechainLevel =
        motionSource == pv::MotionSource::sidechain ||
        (duckOn && pv::choiceEntry<pv::DuckSource> (params.duck_src) == pv::DuckSource::sidechain);

    int slices = 0;
    for (int start = 0; start < numSamples; start += sliceLength)
    {
        const int n = juce::jmin (sliceLength, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        for (int i = 0; i < n; ++i)
        {
            l[i] = sanitise (l[i] * inGain);
            r[i] = sanitise (r[i] * inGain);
        }
        float peak = 0.0f;
        if (needInputLevel)
            for (int i = 0; i < n; ++i)
                peak = juce::jmax (peak, std::abs (l[i]), std::abs (r[i]));

        pv::SliceContext ctx;
        ctx.inputLevel = peak;
        ctx.hasSidechain = side != nullptr;
        if (side != nullptr && needSidechainLevel)
            for (int ch = 0; ch < side->getNumChannels(); ++ch)
                ctx.sidechainLevel = juce::jmax (ctx.sidechainLevel, finitePeak (side->getReadPointer (ch, start), n));
        ctx.sliceBeat = blockStart + (double) start * beatsPerSample;
        ctx.beatsPerSample = beatsPerSample;

        pv::FxP slice = params.fx;
        const float m = pv::applyMotion (params, slice, motionEnv, coeffs.motionDecay, ctx);

        const auto order = chain.order.load();
        for (int k = 0; k < 9; ++k)
            chain.processStage ((int) ((order >> (4 * k)) & 15u), l, r, n, slice, bpm);

        for (int i = 0; i < n; ++i)
        {
            const float g = duckOn ? m * pv::duckStep (params, duckEnv, coeffs.duckRelease, ctx, i) : m;
            const float gain = outGain * g;
            l[i] = clampOutput (l[i] * gain);
            r[i] = clampOutput (r[i] * gain);
        }
        ++slices;
    }
    lastSliceCount = slices;
    lastSliceLength = sliceLength;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PulsanvexFxProcessor();
}
