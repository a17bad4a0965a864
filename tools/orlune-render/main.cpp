// orlune-render: an offline host for the real processor.
#include "orlune-render/DemoLoop.h"
#include "orlune-render/RenderOptions.h"
#include "orlune-render/Renderer.h"
#include "orlune-render/Snapshot.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace
{
// A progress bar on stderr, only for a terminal and only once a job has run
// for more than a moment.
class Progress
{
public:
    Progress() : enabled (isatty (STDERR_FILENO) != 0), started (juce::Time::getMillisecondCounterHiRes()) {}
    ~Progress()
    {
        if (shown)
            std::fprintf (stderr, "\r%60s\r", "");
    }

    void update (double fraction)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (! enabled || now - started < 400.0 || now - last < 100.0)
            return;
        last = now;
        shown = true;
        const int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::fprintf (stderr, "\rrendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }

private:
    bool enabled, shown = false;
    double started, last = 0.0;
};

[[noreturn]] void fail (const juce::String& message) { throw std::runtime_error (message.toStdString()); }

juce::File fromWorkingFolder (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void loadChain (PulsanvexFxProcessor& proc, const juce::String& path)
{
    const auto file = fromWorkingFolder (path);
    if (! file.exists())
        fail ("no such chain file: " + file.getFullPathName());
    if (! PulsanvexFxProcessor::isRegularFile (file))
        fail ("not a chain file (not a regular file): " + file.getFullPathName());
    if (! proc.loadChainFile (file))
        fail ("cannot read chain file " + file.getFullPathName() + " (not an Orlune FX chain)");

    // The plug-in keeps the response it has when the chain's file holds none
    // it can use; a render would then sound unlike the chain, so it stops.
    if (proc.chain.irRefusal.isNotEmpty())
        fail ("cannot use the chain's impulse response (" + proc.chain.irRefusal + ")");

    // The plug-in keeps a missing impulse response's path silently; here the
    // render would quietly differ from the sender's, so say so.
    const auto ir = proc.currentIrPath();
    if (ir.isNotEmpty()
        && ! (juce::File::isAbsolutePath (ir) && PulsanvexFxProcessor::isRegularFile (juce::File (ir))))
        std::cerr << "orlune-render: warning: the chain's impulse response " << ir
                  << " is not there; the reverb keeps the built-in hall\n";
}

// Checked before rendering, so a mistyped folder fails at once, not after the render.
juce::File chainTarget (const juce::String& path)
{
    const auto file = fromWorkingFolder (path).withFileExtension ("pvchain");
    if (! file.getParentDirectory().isDirectory())
        fail ("no such folder: " + file.getParentDirectory().getFullPathName());
    if (file.isDirectory())
        fail ("chain file is a folder: " + file.getFullPathName());
    return file;
}

void saveChain (PulsanvexFxProcessor& proc, const juce::File& file)
{
    if (! proc.saveChainFile (file))
        fail ("cannot write chain file " + file.getFullPathName());
    std::cout << "wrote chain " << file.getFullPathName() << "\n";
}

int run (const juce::StringArray& args)
{
    const auto opts = orlune::parseOptions (args);
    if (opts.help)
    {
        std::cout << orlune::usageText;
        return 0;
    }

    PulsanvexFxProcessor proc;
    if (opts.listParams)
    {
        std::cout << orlune::parameterTable (proc);
        return 0;
    }

    if (opts.chain.isNotEmpty())
        loadChain (proc, opts.chain);
    orlune::applySettings (proc, opts.sets);
    const auto chainOut = opts.saveChain.isNotEmpty() ? chainTarget (opts.saveChain) : juce::File();
    if (opts.snapshot.isNotEmpty())
    {
        const auto png = fromWorkingFolder (opts.snapshot);
        orlune::writeEditorSnapshot (proc, png, opts.snapshotWidth, opts.snapshotHeight);
        std::cout << "wrote " << png.getFullPathName() << " (" << opts.snapshotWidth << "x" << opts.snapshotHeight
                  << ")\n";
    }
    if (opts.saveOnly())
    {
        saveChain (proc, chainOut);
        return 0;
    }
    if (opts.snapshotOnly())
        return 0;

    orlune::AudioFile input;
    juce::String outPath = opts.output;
    double tempo = opts.tempo;
    if (opts.demoOutput.isNotEmpty())
    {
        input.sampleRate = 48000.0;
        input.audio = orlune::makeDemoLoop (input.sampleRate);
        outPath = opts.demoOutput;
        tempo = orlune::demoTempo;
    }
    else
    {
        input = orlune::readAudioFile (fromWorkingFolder (opts.input));
        if (input.audio.getNumChannels() > 2)
            throw std::runtime_error ("the input must be mono or stereo");
    }

    orlune::AudioFile side;
    if (opts.sidechain.isNotEmpty())
    {
        side = orlune::readAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (opts.sidechain));
        if (side.audio.getNumChannels() > 2)
            throw std::runtime_error ("the sidechain must be mono or stereo, not "
                                      + std::to_string (side.audio.getNumChannels()) + " channels");
        if (side.sampleRate != input.sampleRate)
            throw std::runtime_error ("the sidechain's sample rate differs from the input's");
    }

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    Progress progress;
    orlune::RenderSettings settings;
    settings.sampleRate = input.sampleRate;
    settings.tempo = tempo;
    settings.blockSize = opts.blockSize;
    settings.maxTailSeconds = opts.maxTailSeconds.value_or (proc.getTailLengthSeconds());
    settings.progress = [&progress] (double f) { progress.update (f); };

    const auto rendered = orlune::render (proc, input.audio, opts.sidechain.isNotEmpty() ? &side.audio : nullptr,
                                          settings);
    orlune::writeWav (outFile, rendered, input.sampleRate, opts.bits);
    if (opts.saveChain.isNotEmpty())
        saveChain (proc, chainOut);

    if (opts.demoOutput.isNotEmpty())
        std::cout << "wrote " << outFile.getFullPathName() << " (" << juce::String (rendered.getNumSamples() / input.sampleRate, 1)
                  << " s, 48000 Hz stereo)\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        return run (args);
    }
    catch (const std::exception& e)
    {
        std::cerr << "orlune-render: error: " << e.what() << "\n";
        return 1;
    }
}
