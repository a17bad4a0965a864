#pragma once

#include "common/SongPlayHead.h"

#include "orlune-validate/RealtimeTrap.h"

#include "Params/ParamDef.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orlune::validate
{

struct Options
{
    juce::String bundle;
    int strictness = 5;
    juce::int64 seed = 0x4f726c75;
    bool editor = true;
    juce::StringArray only;
    bool verbose = false;
};

// One test's findings: notes are reported either way, failures fail it.
struct Outcome
{
    juce::StringArray notes, failures;
    void note (const juce::String& text) { notes.add (text); }
    void fail (const juce::String& text) { failures.add (text); }
    bool expect (bool ok, const juce::String& text)
    {
        if (!ok)
            fail (text);
        return ok;
    }
};

// A loaded instance with what the tests need around it: parameters by the
// plug-in's own ids, a play head, and processing that checks the output and
// runs with the real-time trap armed.
class Context;

class Hosted
{
public:
    ~Hosted();
    Context* owner = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<juce::AudioProcessorParameter*> params; // the plug-in's own, host order, no wrapper bypass
    juce::StringArray ids;                              // declared id of each entry of params
    juce::AudioProcessorParameter* bypass = nullptr;    // added by the format's wrapper, if any
    SongPlayHead head;
    bool linearRanges = false;
    bool silentSidechain = false;
    bool enableSidechain (bool stereo);

    juce::AudioProcessorParameter* param (const juce::String& id) const;
    const pv::ParamDef* def (const juce::String& id) const;
    // Sets a parameter to a plain value (in its own units) as a host would.
    void setPlain (const juce::String& id, float plain);
    float normalisedFor (const juce::String& id, float plain) const;

    void prepare (double sampleRate, int blockSize);
    // Processes in place, trap armed; a problem with the output is returned
    // (empty when the output is finite, free of subnormals and within -1..+1).
    juce::String process (juce::AudioBuffer<float>& buffer);
    juce::String process (juce::AudioBuffer<float>& buffer, int numSamples, bool trapped = true);

    // One short block so that changes queued for the plug-in reach it and
    // values it reports reach the host (JUCE's LV2 exchanges both only in run()).
    void settle();

    juce::MemoryBlock state();
    void restore (const juce::MemoryBlock& block);

    int mainChannels() const
    {
        return juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    }

    // Adds one trapped window (a process call, or another call a host makes on its audio thread).
    void note (const rt::Window&);
    rt::Window realtime; // summed over every trapped call of this instance
    juce::StringArray realtimeOffences, frameworkOffences;
    int preparedBlock = 0;
    double preparedRate = 0.0;
    juce::Random noise;
    // Fills the main input with noise and tones, the sidechain (if enabled) with kicks.
    void fillInput (juce::AudioBuffer<float>& buffer, int numSamples);
};

class Context
{
public:
    explicit Context (Options);
    Options options;
    juce::AudioPluginFormatManager formats;
    juce::Random random;
    juce::String format; // "VST3" or "LV2", known after the first load
    const pv::Registry& registry;

    std::unique_ptr<Hosted> load (juce::String& error, double sampleRate = 48000.0, int blockSize = 512);
    // A count scaled with strictness: full at 10, at least 1.
    int scaled (int atTen) const;
    bool isLv2() const { return format == "LV2"; }
    bool hasDisplay() const;

    rt::Window realtime; // over every instance the tests used
    bool watching = false;
    int watchedFunctions = 0;
    juce::StringArray realtimeOffences, frameworkOffences; // first few, for the report
    void collect (Hosted&);
};

struct Test
{
    juce::String name;
    int minStrictness;
    std::function<void (Context&, Outcome&)> run;
};

std::vector<Test> allTests();

// Individual test groups (each file registers its own).
void addProcessingTests (std::vector<Test>&);
void addStateTests (std::vector<Test>&);
void addEditorAndThreadTests (std::vector<Test>&);

// Helpers shared by the groups.
juce::String checkOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
// Every stage's on switch, by id.
juce::StringArray moduleSwitchIds();
// Switches every module of the rack on.
void switchEveryModuleOn (Hosted& h);
// A state element with a new order (nine stage indices).
std::unique_ptr<juce::XmlElement> withOrder (const juce::XmlElement& state, const std::array<int, 9>& order);
// "0,1,...": the order attribute of a state blob, or empty.
juce::String orderOf (const juce::MemoryBlock& hostState);

} // namespace orlune::validate
