#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace orlune
{

// One --automate change: the parameter takes the value (the same text as
// --set) at the sample nearest to `seconds` from the start of the input.
struct Automation
{
    juce::String id;
    double seconds = 0.0;
    juce::String value;
};

struct RenderOptions
{
    juce::String input;
    juce::String output;
    juce::StringArray inputs; // a batch: every input into outDir, names kept
    juce::String outDir;
    int jobs = 0; // files rendered at once in a batch; 0: one per core
    juce::String sidechain;
    juce::String demoOutput;
    juce::String chain;     // chain file loaded before the --set changes
    juce::String saveChain; // chain file written with the rack as rendered
    juce::String snapshot;  // PNG of the plug-in window showing the rack
    int snapshotWidth = 1100, snapshotHeight = 780;
    double tempo = 128.0;
    int blockSize = 512;
    int bits = 32;
    std::optional<double> maxTailSeconds;
    std::vector<std::pair<juce::String, juce::String>> sets;
    std::vector<Automation> automations; // in command-line order
    bool listParams = false;
    bool help = false;
    bool version = false;

    bool batch() const { return outDir.isNotEmpty(); }
    bool rendersAudio() const { return input.isNotEmpty() || batch() || demoOutput.isNotEmpty(); }
    // Only --save-chain, no audio: build a rack and write it.
    bool saveOnly() const { return saveChain.isNotEmpty() && !rendersAudio(); }
    // Only --snapshot (and perhaps --save-chain), no audio.
    bool snapshotOnly() const { return snapshot.isNotEmpty() && !rendersAudio(); }
};

// Parses the command line; throws std::runtime_error with a one-line message.
RenderOptions parseOptions (const juce::StringArray& args);

// Reads ID@SECONDS=VALUE; throws with the option's name on anything else.
Automation parseAutomation (const juce::String& text);

// Reads a whole decimal number; throws with the option name on anything else.
double parseNumber (const juce::String& text, const juce::String& what);

extern const char* const usageText;

} // namespace orlune
