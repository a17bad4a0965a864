#include "FxPlugin/PluginProcessor.h"

#include "FxPlugin/MotionDuck.h"
#include "FxPlugin/PluginEditor.h"
#include "Params/Choices.h"
#include "ui/OnMessageThread.h"

#include <cmath>
#include <limits>

namespace
{
// The loudest input the modules are given: 60 dB above full scale is no real
// signal, and it keeps every module's arithmetic far from overflow.
constexpr float inputCeiling = 1000.0f;

// Non-finite samples become silence before any module sees them: one NaN in a
// filter, delay line or reverb would otherwise stay there for good.
// Both sides of each choice are computed and one is picked, so the loops
// over a block compile to vector selects rather than a branch per sample.
inline float sanitise (float x) noexcept
{
    const float clamped = std::min (std::max (x, -inputCeiling), inputCeiling);
    return std::abs (x) <= std::numeric_limits<float>::max() ? clamped : 0.0f;
}

// The last word on the output: within -1..+1, and NaN (which every comparison
// lets through) becomes 0.
inline float clampOutput (float x) noexcept
{
    const float clamped = std::min (std::max (x, -1.0f), 1.0f);
    return std::isnan (x) ? 0.0f : clamped;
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
    return juce::AudioProcessorValueTreeState (processor, nullptr, stateType,
                                               pv::makeParameterLayout (pv::Registry::fxOnly()));
}

PulsanvexFxProcessor::PulsanvexFxProcessor()
    : juce::AudioProcessor (declaredBuses()), apvts (makeParameterTree (*this)), history (*this),
      link ("Orlune FX", pv::AnvexLink::defaultFolder(), pv::AnvexLink::standardLockName,
            pv::AnvexLink::Joining::whenAsked)
{
    // The tree's timer only copies parameter values into its value tree for
    // readers of that tree; nothing of ours reads it (copyState flushes the
    // values itself). It starts before the tree has added its parameters, and
    // its first tick comes 100 ms later, so stopped here it has never run: a
    // host building us on its own thread while the message thread dispatches
    // cannot have it read the half-filled parameter table, no wait for the
    // message thread is needed, and an idle instance has one timer less. The
    // tree's timer is a private base: reached by a C-style cast, the one cast
    // that may name an inaccessible base.
    ((juce::Timer&) apvts).stopTimer();

    registry = &pv::Registry::fxOnly();
    rawValues.reserve (registry->defs.size());
    for (const auto& d : registry->defs)
        rawValues.push_back (apvts.getRawParameterValue (d.id));

    chain.loadBuiltInHall();
    for (const char* id : { "fxM_rev_on", "fxM_rev_type" })
        apvts.addParameterListener (id, &reverbHearing);

    // A new instance starts with Delay and Reverb on; their declared defaults
    // stay off, so a reset to default switches them off.
    for (const char* id : { "fxM_dly_on", "fxM_rev_on" })
        if (auto* p = apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (1.0f));

    // A new instance's rack is where the user starts: undo must not switch
    // Delay and Reverb off again. Off the message thread the history's own
    // timer does the reset, so its fields stay on one thread.
    if (pv::onMessageThread())
        history.doReset();
    else
        history.requestReset();
}

PulsanvexFxProcessor::~PulsanvexFxProcessor()
{
    for (const char* id : { "fxM_rev_on", "fxM_rev_type" })
        apvts.removeParameterListener (id, &reverbHearing);
    stopMessageThreadWork();
}

void PulsanvexFxProcessor::updateReverbHearing()
{
    const auto* on = apvts.getRawParameterValue ("fxM_rev_on");
    const auto* type = apvts.getRawParameterValue ("fxM_rev_type");
    const bool heard = on != nullptr && type != nullptr && pv::isOn (on->load()) &&
                       pv::clampedChoiceEntry<pv::ReverbType> (type->load()) == pv::ReverbType::convolution;
    chain.convolution.setHeard (heard);
}

void PulsanvexFxProcessor::stopMessageThreadWork()
{
    // The history's tick runs on the message thread, and LV2 hosts destroy
    // instances on threads of their own: leaving the tick waits for a tick
    // under way to finish, and only for that, so a message thread busy with
    // anything else, or waiting for this thread, costs nothing here. Impulse
    // responses load on the convolution's worker, whose jobs hold what they
    // work on, and the link's file work runs on its own heartbeat thread, so
    // nothing else of ours is left to wait for.
    history.stopTimer();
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
    chain.convolution.setOffline (isNonRealtime());
    updateReverbHearing();
    chain.prepare (sampleRate, samplesPerBlock);
    maxSlice = juce::jmax (512, samplesPerBlock);
    gainsKnown = false; // as the modules' knobs: the first block starts where the gains are
}

void PulsanvexFxProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    // An offline render waits for the convolution's engine rather than start
    // with a silent reverb.
    chain.convolution.setOffline (isNonRealtime);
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
    // A host may send its tempo only when it changes (Ardour's LV2 transport
    // does, while stopped): the last tempo given holds until the next one.
    double blockStart = beatClock;
    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            // A tempo or position that is not a finite number counts as none given.
            if (const auto given = pos->getBpm(); given.hasValue() && std::isfinite (*given) && *given > 0.0)
                hostBpm = *given;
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
    const double bpm = hostBpm;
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

    // A gain moved since the last block glides across this one instead of
    // stepping at its start; a steady gain is used as it is.
    const float inGain = juce::Decibels::decibelsToGain (params.input);
    const float outGain = juce::Decibels::decibelsToGain (params.output);
    const float inFrom = gainsKnown ? lastInGain : inGain, outFrom = gainsKnown ? lastOutGain : outGain;
    lastInGain = inGain;
    lastOutGain = outGain;
    gainsKnown = true;
    const bool gainsGlide = !juce::exactlyEqual (inFrom, inGain) || !juce::exactlyEqual (outFrom, outGain);
    const auto along = [numSamples] (float from, float to, int i)
    { return i + 1 >= numSamples ? to : from + (to - from) * ((float) (i + 1) / (float) numSamples); };
    const auto motionSource = pv::choiceEntry<pv::MotionSource> (params.mod_src);
    const bool motionActive = motionSource != pv::MotionSource::off;
    const bool duckOn = params.duck_on > 0.5f;
    const int sliceLength = (motionActive || duckOn) ? 32 : maxSlice;
    const auto coeffs = pv::blockCoefficients (params, sliceLength, sr);
    // The levels are only read by the Envelope and Sidechain sources and by a
    // sidechain-triggered Duck; an idle rack skips measuring them.
    const bool needInputLevel = motionSource == pv::MotionSource::envelope;
    const bool metering = meters.watched();
    const bool needSidechainLevel =
        motionSource == pv::MotionSource::sidechain ||
        (duckOn && pv::choiceEntry<pv::DuckSource> (params.duck_src) == pv::DuckSource::sidechain);

    int slices = 0;
    for (int start = 0; start < numSamples; start += sliceLength)
    {
        const int n = juce::jmin (sliceLength, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        if (gainsGlide)
            for (int i = 0; i < n; ++i)
            {
                const float g = along (inFrom, inGain, start + i);
                l[i] = sanitise (l[i] * g);
                r[i] = sanitise (r[i] * g);
            }
        else
            for (int i = 0; i < n; ++i)
            {
                l[i] = sanitise (l[i] * inGain);
                r[i] = sanitise (r[i] * inGain);
            }
        const float peak = needInputLevel || metering ? pv::LevelMeters::peakOf (l, r, n) : 0.0f;
        if (metering)
            meters.addInputPeak (peak);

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

        float outPeak = 0.0f;
        if (!duckOn && !gainsGlide && !metering)
        {
            // The usual case, a steady gain over the slice.
            const float gain = outGain * m;
            for (int i = 0; i < n; ++i)
            {
                l[i] = clampOutput (l[i] * gain);
                r[i] = clampOutput (r[i] * gain);
            }
        }
        else
            for (int i = 0; i < n; ++i)
            {
                const float g = duckOn ? m * pv::duckStep (params, duckEnv, coeffs.duckRelease, ctx, i) : m;
                const float gain = (gainsGlide ? along (outFrom, outGain, start + i) : outGain) * g;
                const float yl = l[i] * gain, yr = r[i] * gain;
                if (metering)
                    outPeak = juce::jmax (outPeak, std::abs (yl), std::abs (yr));
                l[i] = clampOutput (yl);
                r[i] = clampOutput (yr);
            }
        if (metering)
        {
            const auto target = pv::choiceEntry<pv::MotionTarget> (params.mod_target);
            meters.addOutputPeak (outPeak);
            meters.addReduction (chain.compressor.reductionDb(), chain.compressor.bands());
            meters.setMotion (motionActive ? (int) target : -1, pv::motionTargetValue (slice, target));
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
