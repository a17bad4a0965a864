#include "orlune-render/RenderJob.h"

#include "files/SampleRates.h"

#include "orlune-render/Fail.h"
#include "orlune-render/FileChecks.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace orlune
{

namespace
{
void loadChain (PulsanvexFxProcessor& proc, const juce::String& path, bool warn)
{
    const auto file = fromWorkingFolder (path);
    if (!file.exists())
        fail ("no such chain file: " + file.getFullPathName());
    if (!PulsanvexFxProcessor::isRegularFile (file))
        fail ("not a chain file (not a regular file): " + file.getFullPathName());
    juce::String why;
    if (!proc.loadChainFile (file, &why))
        fail ("cannot read chain file " + file.getFullPathName() + " (" + why + ")");

    // The plug-in keeps the response it has when the chain's file holds none
    // it can use; a render would then sound unlike the chain, so it stops.
    proc.chain.waitForImpulseResponse(); // the response is read on the convolution's worker
    if (proc.chain.irRefusal.isNotEmpty())
        fail ("cannot use the chain's impulse response (" + proc.chain.irRefusal + ")");

    // The plug-in keeps a missing impulse response's path silently; here the
    // render would quietly differ from the sender's, so say so.
    const auto ir = proc.currentIrPath();
    if (warn && ir.isNotEmpty() &&
        !(juce::File::isAbsolutePath (ir) && PulsanvexFxProcessor::isRegularFile (juce::File (ir))))
        std::cerr << "orlune-render: warning: the chain's impulse response " << ir
                  << " is not there; the reverb keeps the built-in hall\n";
}

// What the processor is prepared for: a header may claim any rate, and a
// rate of two billion would size the delay lines to match.

void checkShape (const juce::File& file, const juce::String& what, int channels, juce::int64 frames, double rate)
{
    if (channels > 2)
        fail ("the " + what + " must be mono or stereo, not " + juce::String (channels) +
              " channels: " + file.getFullPathName());
    if (frames <= 0)
        fail ("no audio in " + file.getFullPathName() + " (0 frames)");
    if (!(rate >= pv::lowestSampleRate && rate <= pv::highestSampleRate))
        fail ("unsupported sample rate in " + file.getFullPathName() + ": " + juce::String::formatted ("%.0f", rate) +
              " Hz (8000 to 768000 Hz expected)");
}
} // namespace

juce::File fromWorkingFolder (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void setUpRack (PulsanvexFxProcessor& proc, const RenderOptions& opts, bool warn)
{
    if (opts.chain.isNotEmpty())
        loadChain (proc, opts.chain, warn);
    applySettings (proc, opts.sets);
    // Checked now, so a mistake stops the run before anything renders; the
    // changes themselves are placed once the input's rate is known.
    automationChanges (proc, opts.automations, 48000.0);
}

InputInfo checkAudioInput (const juce::File& file, const juce::String& what)
{
    const auto reader = openAudioReader (file);
    checkShape (file, what, (int) reader->numChannels, reader->lengthInSamples, reader->sampleRate);
    return { reader->sampleRate, formatMismatchNote (file, *reader) };
}

void refuseOverlaps (const std::vector<NamedFile>& sources, const std::vector<NamedFile>& targets)
{
    for (size_t t = 0; t < targets.size(); ++t)
    {
        const auto& [targetName, target] = targets[t];
        for (const auto& [sourceName, source] : sources)
            if (isSameFile (target, source))
                fail ("the " + targetName + " would overwrite the " + sourceName + ": " + target.getFullPathName());
        for (size_t u = t + 1; u < targets.size(); ++u)
            if (isSameFile (target, targets[u].second))
                fail ("the " + targetName + " and the " + targets[u].first +
                      " are one file: " + target.getFullPathName());
    }
}

void checkSidechainRate (double sidechainRate, double inputRate)
{
    const auto hz = [] (double rate)
    { return juce::String (rate, juce::exactlyEqual (rate, std::floor (rate)) ? 0 : 2) + " Hz"; };
    if (!juce::exactlyEqual (sidechainRate, inputRate))
        fail ("the sidechain's sample rate (" + hz (sidechainRate) + ") differs from the input's (" + hz (inputRate) +
              ")");
}

AudioFile readAudioInput (const juce::File& file, const juce::String& what)
{
    auto audio = readAudioFile (file);
    checkShape (file, what, audio.audio.getNumChannels(), audio.audio.getNumSamples(), audio.sampleRate);
    return audio;
}

double renderToFile (PulsanvexFxProcessor& proc, const AudioFile& input, const AudioFile* sidechain,
                     const juce::File& output, const RenderOptions& opts, double tempo,
                     std::function<void (double)> progress)
{
    if (sidechain != nullptr)
        checkSidechainRate (sidechain->sampleRate, input.sampleRate);

    RenderSettings settings;
    settings.sampleRate = input.sampleRate;
    settings.tempo = tempo;
    settings.blockSize = opts.blockSize;
    settings.maxTailSeconds = opts.maxTailSeconds.value_or (proc.getTailLengthSeconds());
    settings.progress = std::move (progress);
    settings.changes = automationChanges (proc, opts.automations, input.sampleRate);

    const auto rendered = render (proc, input.audio, sidechain != nullptr ? &sidechain->audio : nullptr, settings);
    writeWav (output, rendered, input.sampleRate, opts.bits);
    return rendered.getNumSamples() / input.sampleRate;
}

} // namespace orlune
