#pragma once

#include "FxChain/FxChain.h"
#include "FxPlugin/LevelMeters.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"
#include "history/AnvexHistory.h"
#include "link/AnvexLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The object the host drives: parameters, chain, history and link, and the
// block processing around the nine modules.
class PulsanvexFxProcessor : public juce::AudioProcessor
{
public:
    PulsanvexFxProcessor();
    ~PulsanvexFxProcessor() override;

    const juce::String getName() const override { return "Orlune FX"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 10.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // The state tree's type and the root tag of every state and chain file.
    static constexpr const char* stateType = "PARAMS";

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The whole setting as one element: parameters, "ir" and "order".
    // [any thread]
    std::unique_ptr<juce::XmlElement> stateXml();
    // [any thread] The impulse-response file is read by the convolution's
    // worker, never here. Foreign content is kept only as far as the state
    // saved afterwards still loads; false, with the reason in `whyNot` and
    // nothing changed, for a state that could not be saved again at all.
    bool applyState (const juce::ValueTree& tree, juce::String* whyNot = nullptr);
    static juce::File chainFolder();

    // Chain files, shared by the editor's buttons and the offline renderer.
    // [message thread] Saving forces the extension "pvchain", writes the file
    // whole or leaves the one there untouched, and returns false when nothing
    // was written; loading returns false and changes nothing unless the file
    // holds a state element. Either says why not in `whyNot` when given.
    // Loading does not reset the history, so the loaded rack can be undone.
    bool saveChainFile (const juce::File& file, juce::String* whyNot = nullptr);
    bool loadChainFile (const juce::File& file, juce::String* whyNot = nullptr);

    // [message thread] The user picked an impulse-response file: the worker
    // reads it, and its path is saved from the moment the worker accepts it.
    // False (nothing changed but the chain's irRefusal) unless it is a regular
    // file; one that holds no usable response is refused later, in irRefusal.
    bool loadImpulseResponseFile (const juce::File& file);
    // [any thread]
    juce::String currentIrPath() const;
    // [any thread] The response the reverb plays (or loads) by name, and why
    // the last one asked for was refused, if it was.
    juce::String impulseResponseName() const { return chain.irName; }
    juce::String impulseResponseRefusal() const { return chain.irRefusal; }

    // Only regular files are read: a device or a pipe named by someone else's
    // chain file must not hang a reader.
    static bool isRegularFile (const juce::File& file);

    juce::AudioProcessorValueTreeState apvts;
    pv::AnvexHistory history;
    pv::AnvexLink link;
    pv::FxChain chain;
    // Levels for the window's meters, measured only while a window watches.
    pv::LevelMeters meters;

    const pv::Registry* registry = nullptr;

    void setNonRealtime (bool isNonRealtime) noexcept override;

private:
    // What tests observe of the state below (tests/support/ProcessorProbe.h).
    friend struct PulsanvexFxProcessorProbe;

    // Written by restores (any thread) and the editor, read by stateXml (any
    // thread): only under irLock. Never touched by the audio thread.
    // currentIrPath settles a pick the worker has accepted into it.
    mutable juce::String irPath;

    // Guards irPath and the pick below; the audio thread never takes it.
    mutable std::mutex irLock;
    // A file the user picked, saved as irPath once the worker accepts it
    // (ticket 0: none waiting).
    mutable std::uint64_t irPickTicket = 0;
    juce::String irPickPath;

    std::vector<std::atomic<float>*> rawValues;

    // Audio-thread state between blocks.
    pv::ParamRecord params {};
    int maxSlice = 512;
    double beatClock = 0.0;
    float motionEnv = 0.0f;
    float duckEnv = 0.0f;

    // Slices processed by the last block, for tests of the slicing rule.
    int lastSliceCount = 0;
    int lastSliceLength = 0;
    double hostBpm = 128.0;                      // the tempo the host gave last; 128 until it gives one
    float lastInGain = 1.0f, lastOutGain = 1.0f; // the last block's, for the glide to this one's
    bool gainsKnown = false;

    // Tells the convolution whether it is heard (Reverb on, type Convolution),
    // so that its engine exists only then. A listener of the two parameters,
    // on whichever thread changes them.
    struct ReverbHearing : juce::AudioProcessorValueTreeState::Listener
    {
        explicit ReverbHearing (PulsanvexFxProcessor& p) : processor (p) {}
        void parameterChanged (const juce::String&, float) override { processor.updateReverbHearing(); }
        PulsanvexFxProcessor& processor;
    };
    ReverbHearing reverbHearing { *this };
    void updateReverbHearing();

    // Stereo in and out, and the sidechain.
    static BusesProperties declaredBuses();
    // [any thread] The parameter tree, built with the message thread held off.
    static juce::AudioProcessorValueTreeState makeParameterTree (juce::AudioProcessor& processor);
    // [any thread] The built-in hall for an empty path, else the file when it
    // is a regular one; only queued for the convolution's worker.
    void useImpulseResponse (const juce::String& path);
    // [under irLock] A pick the worker has decided on becomes irPath, or goes.
    void settlePickLocked() const;
    // [any thread] Stops every timer of ours for good, waiting only for a
    // callback of ours that is running.
    void stopMessageThreadWork();

    // The host state's text of each number written lately, by its bits.
    struct SavedNumbers
    {
        std::mutex lock;
        std::unordered_map<std::uint64_t, juce::String> texts;
        size_t lastLength = 0; // of the last text, to reserve as much
        const juce::String& textOf (const juce::var& value);
    };
    SavedNumbers savedNumbers;
    bool writeStateElement (std::string& out, const juce::ValueTree& tree, const juce::String* ir,
                            const juce::String* order);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulsanvexFxProcessor)
};
