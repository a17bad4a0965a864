#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace orlune::lifecycle
{

// One kind of plug-in instance to cycle: how to make one (on the host's
// thread), and its name for the report.
struct Target
{
    juce::String name;
    std::function<std::unique_ptr<juce::AudioProcessor> (juce::String& error)> create;
    // VST3 hosts create and destroy on their UI thread, as the format asks
    // (JUCE creates there by itself); LV2 hosts do both on a thread of their own.
    bool destroyOnMessageThread = false;
    // An instance that lives through the whole run, as one on another track
    // of the session does (see bundleTarget).
    std::shared_ptr<juce::AudioProcessor> resident;
};

struct Result
{
    juce::String name;
    int cycles = 0; // completed
    double seconds = 0.0;
    juce::String error; // empty when every cycle completed
};

// Runs `cycles` cycles of each target, one target after the other, on a
// thread of its own while the calling thread (the message thread) runs the
// framework's dispatch loop; returns when that thread is done. Stops at the
// first failure, which is the last result's error.
std::vector<Result> runOnHostThread (const std::vector<Target>& targets, int cycles);

// Our processor as the plug-in wrappers make it (orlune-lifecycle-inproc).
Target inProcessTarget();

// The formats we ship, and a shipped bundle loaded through them
// (orlune-lifecycle). The bundle is looked up at once, on the calling thread;
// on failure the target has no create function and error says why.
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats();
Target bundleTarget (juce::AudioPluginFormatManager& formats, const juce::String& bundlePath, juce::String& error);

} // namespace orlune::lifecycle
