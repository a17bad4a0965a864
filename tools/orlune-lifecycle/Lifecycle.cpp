#include "orlune-lifecycle/Lifecycle.h"

#include <cmath>
#include <thread>

namespace orlune::lifecycle
{

namespace
{
constexpr int blocksPerCycle = 4;

// A playing transport at 120 BPM whose position runs on with every block.
class RunningPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeInSamples (position);
        info.setPpqPosition ((double) position * 2.0 / sampleRate);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 position = 0;
    double sampleRate = 48000.0;
};

// Hosts differ in what they do with an optional sidechain: leave it off, or
// enable it mono or stereo. A plug-in without one (our LV2) keeps its layout.
void varySidechain (juce::AudioProcessor& p, int cycle)
{
    if (p.getBusCount (true) < 2)
        return;
    const juce::AudioChannelSet sides[] { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(),
                                          juce::AudioChannelSet::mono() };
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = sides[cycle % 3];
    p.setBusesLayout (layout);
}

// One life of an instance; an empty string when it went as a host expects.
juce::String runCycle (const Target& target, int cycle)
{
    juce::String error;
    auto p = target.create (error);
    if (p == nullptr)
        return "no instance: " + (error.isEmpty() ? juce::String ("the factory returned none") : error);

    varySidechain (*p, cycle);
    // Rates and block sizes change between activations in real sessions.
    RunningPlayHead head;
    head.sampleRate = cycle % 2 == 0 ? 48000.0 : 44100.0;
    const int blockSize = 64 + 96 * (cycle % 4);
    p->setPlayHead (&head);
    p->prepareToPlay (head.sampleRate, blockSize);

    const int outputs = p->getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (p->getTotalNumInputChannels(), outputs), blockSize);
    juce::MidiBuffer midi;
    juce::Random random (cycle);
    for (int b = 0; b < blocksPerCycle && error.isEmpty(); ++b)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        p->processBlock (buffer, midi);
        midi.clear();
        head.position += blockSize;
        for (int ch = 0; ch < outputs && error.isEmpty(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (const float x = buffer.getSample (ch, i); !std::isfinite (x) || std::abs (x) > 1.0f)
                {
                    error = "output " + juce::String (x) + " on channel " + juce::String (ch) + " of block " +
                            juce::String (b);
                    break;
                }
        // A host saves and restores while the instance plays (undo, presets,
        // session copies); the restore lands off the message thread.
        if (b == 1)
        {
            juce::MemoryBlock state;
            p->getStateInformation (state);
            p->setStateInformation (state.getData(), (int) state.getSize());
        }
    }

    p->releaseResources();
    p->setPlayHead (nullptr);
    if (target.destroyOnMessageThread)
        juce::MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* instance) -> void*
            {
                delete static_cast<juce::AudioProcessor*> (instance);
                return nullptr;
            },
            p.release());
    p.reset();
    return error;
}
} // namespace

std::vector<Result> runOnHostThread (const std::vector<Target>& targets, int cycles)
{
    std::vector<Result> results;
    std::thread host (
        [&]
        {
            for (const auto& target : targets)
            {
                Result r;
                r.name = target.name;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                for (; r.cycles < cycles && r.error.isEmpty(); ++r.cycles)
                    if (auto error = runCycle (target, r.cycles); error.isNotEmpty())
                    {
                        r.error = error;
                        break;
                    }
                r.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                results.push_back (r);
                if (r.error.isNotEmpty())
                    break;
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    host.join();
    return results;
}

} // namespace orlune::lifecycle
