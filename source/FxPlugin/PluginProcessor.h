#pragma once

#include "FxChain/FxChain.h"
#include "Params/ParamDef.h"
#include "Params/ParamRecord.h"
#include "history/AnvexHistory.h"
#include "link/AnvexLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>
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
    // [any thread] Off the message thread the impulse-response file is loaded
    // later on the message thread (see irLoader).
    void applyState (const juce::ValueTree& tree);
    static juce::File chainFolder();

    // Chain files, shared by the editor's buttons and the offline renderer.
    // [message thread] Saving forces the extension "pvchain" and returns false
    // when nothing was written; loading returns false and changes nothing unless
    // the file holds a state element. Loading does not reset the history, so
    // the loaded rack can be undone.
    bool saveChainFile (const juce::File& file);
    bool loadChainFile (const juce::File& file);

    // [message thread] The user picked an impulse-response file: load it and
    // remember its path for saving. False (nothing changed but the chain's
    // irRefusal) unless it is a regular file holding a usable response.
    bool loadImpulseResponseFile (const juce::File& file);
    // [any thread]
    juce::String currentIrPath() const;

    // Only regular files are read: a device or a pipe named by someone else's
    // chain file must not hang a reader.
    static bool isRegularFile (const juce::File& file);

    juce::AudioProcessorValueTreeState apvts;
    pv::AnvexHistory history;
    pv::AnvexLink link;
    pv::FxChain chain;
    // Written by restores (any thread) and the editor, read by stateXml (any
    // thread): only under irLock. Never touched by the audio thread.
    juce::String irPath;

    const pv::Registry* registry = nullptr;
    std::vector<std::atomic<float>*> rawValues;

    // Audio-thread state; public so tests can observe the spine directly.
    pv::ParamRecord params {};
    int maxSlice = 512;
    double beatClock = 0.0;
    float motionEnv = 0.0f;
    float duckEnv = 0.0f;

    // Slices processed by the last block, for tests of the slicing rule.
    int lastSliceCount = 0;
    int lastSliceLength = 0;

    // Guards irPath and irLoadPending; the audio thread never takes it.
    mutable std::mutex irLock;
    // A restore off the message thread left irPath for irLoader to load.
    bool irLoadPending = false;

    // Runs a restore's impulse-response load on the message thread, so the
    // chain's loader and its displayed name only ever see that thread. The
    // latest request wins. Declared last: it is destroyed first, cancelling
    // a load that has not run yet.
    struct MessageThreadCall : juce::AsyncUpdater
    {
        std::function<void()> call;
        ~MessageThreadCall() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override
        {
            if (call)
                call();
        }
    };
    MessageThreadCall irLoader;

private:
    // Stereo in and out, and the sidechain.
    static BusesProperties declaredBuses();
    // [any thread] The parameter tree, built with the message thread held off.
    static juce::AudioProcessorValueTreeState makeParameterTree (juce::AudioProcessor& processor);
    void loadPendingImpulseResponse();
    // [message thread] The built-in hall for an empty path, else the file
    // when it is a regular one.
    void useImpulseResponse (const juce::String& path);
    // [any thread] Stops every timer and pending update of ours for good,
    // with the message thread held off when one is dispatching.
    void stopMessageThreadWork();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulsanvexFxProcessor)
};
