/*
 * Loads the plug-in for the tests and plays the host around it: sets parameters by id, makes
 * input, processes blocks, and saves and restores states. Context::load builds a Hosted with its
 * parameters and ids paired up, and the test calls prepare before it processes. Each processed
 * block adds to the instance's real-time counts, moves the play head on and returns a text for the
 * first bad output sample, empty if there is none. A Hosted hands its counts to its Context when
 * destroyed, so the Context must outlive it.
 */
#include "orlune-validate/Validator.h"

#include "orlune-host/PluginHost.h"

#include <cmath>

namespace orlune::validate
{

// The play head is a member of this object, so the plug-in's pointer to it is cleared before the
// members go. The counts are handed over here, while they still exist; an instance without an
// owner skips that.
Hosted::~Hosted()
{
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin->setPlayHead (nullptr);
    }
    if (owner != nullptr)
        owner->collect (*this);
}

// Input bus 1 is the sidechain, bus 0 the main input. Returns false when there is no second input
// bus or the plug-in refuses the layout. Call it before prepare, as load does, since JUCE expects
// layouts to change only while a processor is not prepared.
bool Hosted::enableSidechain (bool stereo)
{
    // JUCE's LV2 host starts with the sidechain bus disabled and then connects
    // its ports to null, which JUCE's LV2 wrapper reads from; real LV2 hosts
    // connect every port, so an LV2 instance always gets a sidechain here.
    if (plugin->getBusCount (true) < 2)
        return false;
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference (1) = stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    return plugin->setBusesLayout (layout);
}

// ids and params run in parallel, index for index, as load fills them together. An unknown id
// gives null, and so does the bypass parameter, which load leaves out of both.
juce::AudioProcessorParameter* Hosted::param (const juce::String& id) const
{
    const int i = ids.indexOf (id);
    return i < 0 ? nullptr : params[(size_t) i];
}

const pv::ParamDef* Hosted::def (const juce::String& id) const
{
    return pv::Registry::fxOnly().find (id);
}

// Turns a plain value into the 0..1 value the host side takes. Choice 2 of 5 becomes 2 / 4 = 0.5,
// and a list with a single choice gives 0 instead of dividing by zero. An unknown id gives 0 too.
float Hosted::normalisedFor (const juce::String& id, float plain) const
{
    const auto* d = def (id);
    if (d == nullptr)
        return 0.0f;
    if (d->type == pv::ParamDef::choice)
        return d->choices.size() > 1 ? plain / (float) (d->choices.size() - 1) : 0.0f;
    if (d->type == pv::ParamDef::toggle)
        return plain > 0.5f ? 1.0f : 0.0f;
    // An LV2 host knows only minimum and maximum: its normalised values are linear.
    if (linearRanges)
        return juce::jlimit (0.0f, 1.0f, (plain - d->range.start) / (d->range.end - d->range.start));
    return d->range.convertTo0to1 (plain);
}

// An id without a parameter is passed over silently, so a caller gets no sign of a misspelt one.
void Hosted::setPlain (const juce::String& id, float plain)
{
    if (auto* p = param (id))
        p->setValueNotifyingHost (normalisedFor (id, plain));
}

// Also keeps the rate for fillInput, so the test signal has the right pitch. The play head's
// position is not reset: preparing again carries on from where it was.
void Hosted::prepare (double sampleRate, int blockSize)
{
    head.sampleRate = sampleRate;
    plugin->setPlayHead (&head);
    plugin->prepareToPlay (sampleRate, blockSize);
    preparedBlock = blockSize;
    preparedRate = sampleRate;
}

// Time is taken from the play head, which process moves on, so tone and beats continue without a
// jump from block to block. The second channel has the tone inverted and its own noise, so the two
// sides differ. The buffer needs at least one channel and numSamples samples.
void Hosted::fillInput (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const double sr = preparedRate > 0.0 ? preparedRate : 48000.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) (head.position + i) / sr;
        const float tone = 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t);
        buffer.setSample (0, i, tone + 0.3f * (noise.nextFloat() - 0.5f));
        if (buffer.getNumChannels() > 1)
            buffer.setSample (1, i, -tone + 0.3f * (noise.nextFloat() - 0.5f));
    }
    // A kick on every beat into whatever sidechain channels there are.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        if (silentSidechain)
            buffer.clear (ch, 0, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
            {
                // The fraction of the current beat that has passed. At 120 bpm and 48000 Hz a beat
                // is 24000 samples, so the burst fills the first 1200 and the rest is silent.
                const double beatPos = std::fmod ((double) (head.position + i) / sr * head.bpm / 60.0, 1.0);
                buffer.setSample (ch, i, beatPos < 0.05 ? 0.9f * (float) std::sin (beatPos * 2000.0) : 0.0f);
            }
}

juce::String checkOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    for (int ch = 0; ch < juce::jmin (numChannels, buffer.getNumChannels()); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = x[i];
            // Tested first because a NaN compares false with everything and would slip past the
            // range check below.
            if (!std::isfinite (v))
                return "non-finite sample " + juce::String (v) + " in channel " + juce::String (ch) + " at " +
                       juce::String (i);
            // Zero is not subnormal, so silence passes. The many decimals are needed for the
            // report, as a value near 1e-40 would otherwise print as zero.
            if (std::fpclassify (v) == FP_SUBNORMAL)
                return "subnormal sample " + juce::String (v, 50) + " in channel " + juce::String (ch) + " at " +
                       juce::String (i);
            if (std::abs (v) > 1.0f)
                return "sample " + juce::String (v) + " outside -1..+1 in channel " + juce::String (ch) + " at " +
                       juce::String (i);
        }
    }
    return {};
}

juce::String Hosted::process (juce::AudioBuffer<float>& buffer)
{
    return process (buffer, buffer.getNumSamples());
}

juce::String Hosted::process (juce::AudioBuffer<float>& buffer, int numSamples, bool trapped)
{
    // Refers to the caller's channels without copying, so the plug-in's output lands in the
    // caller's buffer. numSamples must not exceed that buffer's length.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    juce::MidiBuffer midi;
    if (trapped)
        rt::arm();
    plugin->processBlock (view, midi);
    // The trap is disarmed before anything else runs, so the window covers processBlock alone and
    // not the string work in note. Without a trap an empty window is added, which changes nothing.
    const auto w = trapped ? rt::disarm() : rt::Window {};
    note (w);
    // Moved on only after processing, so the plug-in sees the same position fillInput used for
    // this block.
    head.advance (numSamples);
    return checkOutput (view, plugin->getTotalNumOutputChannels(), numSamples);
}

// Counts are always summed, but only up to three different offence texts are kept for each side.
void Hosted::note (const rt::Window& w)
{
    realtime.plugin += w.plugin;
    realtime.framework += w.framework;
    realtime.host += w.host;
    if (w.firstOffence.size() > 0 && realtimeOffences.size() < 3)
        realtimeOffences.addIfNotAlreadyThere (juce::String (w.firstOffence));
    if (w.firstFramework.size() > 0 && frameworkOffences.size() < 3)
        frameworkOffences.addIfNotAlreadyThere (juce::String (w.firstFramework));
}

// Runs one block of 32 samples so that the plug-in processes once after parameter or state
// changes. The play head moves on by 32, and the result of the output check is not used.
void Hosted::settle()
{
    juce::AudioBuffer<float> b (mainChannels(), 32);
    fillInput (b, 32);
    process (b);
}

juce::MemoryBlock Hosted::state()
{
    juce::MemoryBlock b;
    plugin->getStateInformation (b);
    return b;
}

void Hosted::restore (const juce::MemoryBlock& block)
{
    plugin->setStateInformation (block.getData(), (int) block.getSize());
}

// The generator is seeded from the options member, as the argument has been moved from by then;
// options must therefore stay declared ahead of random.
Context::Context (Options o) : options (std::move (o)), random (options.seed), registry (pv::Registry::fxOnly())
{
    addShippedFormats (formats);
}

std::unique_ptr<Hosted> Context::load (juce::String& error, double sampleRate, int blockSize)
{
    auto instance = loadPlugin (formats, options.bundle, sampleRate, blockSize, error);
    if (instance == nullptr)
        return nullptr;
    format = instance->getPluginDescription().pluginFormatName;
    // Done once per Context, after the first successful load, because the symbols are looked up in
    // a library that has to be loaded already.
    if (!watching)
    {
        // What our own code does (the processor, the chain, the history's and
        // the link's listeners, all in namespace pv or named PulsanvexFx...)
        // counts against the plug-in, on whatever call of the host's it
        // happens; the wrapper's own work around it is JUCE's.
        const auto path = juce::File (options.bundle).getFullPathName().toStdString();
        static const char* const ownNames[] = { "N2pv", "NK2pv", "PulsanvexFx" };
        watchedFunctions = rt::watchOwnCode (path, ownNames, (int) std::size (ownNames));
        watching = true;
    }
    auto h = std::make_unique<Hosted>();
    h->owner = this;
    // Drawn from the Context's generator, so a run repeats with the same seed, but an extra load
    // shifts the random values that follow.
    h->noise.setSeed (random.nextInt64());
    h->plugin = std::move (instance);
    h->bypass = h->plugin->getBypassParameter();
    h->linearRanges = format == "LV2";
    juce::StringArray known;
    for (const auto& d : registry.defs)
        known.add (d.id);
    for (auto* p : h->plugin->getParameters())
    {
        // Left out so that tests setting random values on all of params cannot bypass the plug-in
        // by accident.
        if (p == h->bypass)
            continue;
        h->params.push_back (p);
        h->ids.add (declaredParameterId (*p, known));
    }
    h->head.sampleRate = sampleRate;
    // The pointer stays good when the Hosted is returned, because the object lives on the heap and
    // only its owner pointer moves.
    h->plugin->setPlayHead (&h->head);
    if (isLv2())
        h->enableSidechain (true);
    return h;
}

// Multiplies before dividing, since these are integers: 20 at strictness 5 gives 100 / 10 = 10. A
// result of 0, as for 5 at strictness 1, is raised to 1 so that loops run at least once.
int Context::scaled (int atTen) const
{
    return juce::jmax (1, atTen * options.strictness / 10);
}

bool Context::hasDisplay() const
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

void Context::collect (Hosted& h)
{
    realtime.plugin += h.realtime.plugin;
    realtime.framework += h.realtime.framework;
    realtime.host += h.realtime.host;
    for (const auto& o : h.realtimeOffences)
        if (realtimeOffences.size() < 5)
            realtimeOffences.addIfNotAlreadyThere (o);
    for (const auto& o : h.frameworkOffences)
        if (frameworkOffences.size() < 5)
            frameworkOffences.addIfNotAlreadyThere (o);
    // Emptied once added, so that collecting the same instance again would not count it twice.
    h.frameworkOffences.clear();
    h.realtime = {};
    h.realtimeOffences.clear();
}

juce::StringArray moduleSwitchIds()
{
    return { "fxM_dist_on", "fxM_shift_on", "fxM_chor_on", "fxM_phas_on", "fxM_dly_on",
             "fxM_rev_on",  "fxM_eq_on",    "fxM_comp_on", "fxM_util_on" };
}

void switchEveryModuleOn (Hosted& h)
{
    for (const auto& id : moduleSwitchIds())
        h.setPlain (id, 1.0f);
}

// Works on a copy and leaves the given element as it was. The order is stored as one attribute,
// for example "8,7,6,5,4,3,2,1,0".
std::unique_ptr<juce::XmlElement> withOrder (const juce::XmlElement& state, const std::array<int, 9>& order)
{
    auto copy = std::make_unique<juce::XmlElement> (state);
    juce::StringArray pieces;
    for (int s : order)
        pieces.add (juce::String (s));
    copy->setAttribute ("order", pieces.joinIntoString (","));
    return copy;
}

// Gives an empty string both when there is no state element and when the element has no order
// attribute.
juce::String orderOf (const juce::MemoryBlock& hostState)
{
    if (auto xml = stateElementOf (hostState))
        return xml->getStringAttribute ("order");
    return {};
}

std::vector<Test> allTests()
{
    std::vector<Test> tests;
    addProcessingTests (tests);
    addStateTests (tests);
    addEditorAndThreadTests (tests);
    return tests;
}

} // namespace orlune::validate
