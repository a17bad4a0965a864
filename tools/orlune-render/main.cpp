// orlune-render: an offline host for the real processor.
#include "orlune-render/Batch.h"
#include "orlune-render/DemoLoop.h"
#include "orlune-render/FileChecks.h"
#include "orlune-render/Progress.h"
#include "orlune-render/RenderJob.h"
#include "orlune-render/Snapshot.h"

#include <iostream>
#include <stdexcept>

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

void warnOnMismatch (const juce::File& file, const orlune::InputInfo& info)
{
    if (info.formatNote.isNotEmpty())
        std::cerr << "orlune-render: warning: " << file.getFullPathName() << " " << info.formatNote << "\n";
}

void saveChain (PulsanvexFxProcessor& proc, const juce::File& file)
{
    if (!proc.saveChainFile (file))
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
    if (opts.batch())
        return orlune::runBatch (opts);

    PulsanvexFxProcessor proc;
    if (opts.listParams)
    {
        std::cout << orlune::parameterTable (proc);
        return 0;
    }
    orlune::setUpRack (proc, opts, true);

    // Every file to be written is checked before anything is read at length,
    // rendered or written, so a mistake costs a moment, not a render.
    std::vector<orlune::NamedFile> sources, targets;
    if (opts.chain.isNotEmpty())
        sources.push_back ({ "chain file", orlune::fromWorkingFolder (opts.chain) });
    juce::File chainOut, png, inFile, sideFile, outFile;
    if (opts.saveChain.isNotEmpty())
    {
        chainOut = orlune::fromWorkingFolder (opts.saveChain).withFileExtension ("pvchain");
        orlune::checkWritableTarget (chainOut, "chain file");
        targets.push_back ({ "chain file", chainOut });
    }
    if (opts.snapshot.isNotEmpty())
    {
        png = orlune::fromWorkingFolder (opts.snapshot);
        orlune::checkWritableTarget (png, "snapshot file");
        targets.push_back ({ "snapshot file", png });
    }
    if (opts.rendersAudio())
    {
        outFile = orlune::fromWorkingFolder (opts.demoOutput.isNotEmpty() ? opts.demoOutput : opts.output);
        orlune::checkWritableTarget (outFile, "output");
        targets.push_back ({ "output", outFile });
    }
    if (opts.input.isNotEmpty())
    {
        inFile = orlune::fromWorkingFolder (opts.input);
        sources.push_back ({ "input", inFile });
    }
    if (opts.sidechain.isNotEmpty())
    {
        sideFile = orlune::fromWorkingFolder (opts.sidechain);
        sources.push_back ({ "sidechain", sideFile });
    }
    orlune::refuseOverlaps (sources, targets);

    orlune::AudioFile input, side;
    double tempo = opts.tempo;
    if (opts.demoOutput.isNotEmpty())
    {
        input.sampleRate = 48000.0;
        input.audio = orlune::makeDemoLoop (input.sampleRate);
        tempo = orlune::demoTempo;
    }
    else if (inFile != juce::File())
    {
        warnOnMismatch (inFile, orlune::checkAudioInput (inFile, "input"));
        input = orlune::readAudioInput (inFile, "input");
    }
    if (sideFile != juce::File())
    {
        warnOnMismatch (sideFile, orlune::checkAudioInput (sideFile, "sidechain"));
        side = orlune::readAudioInput (sideFile, "sidechain");
        orlune::checkSidechainRate (side.sampleRate, input.sampleRate);
    }

    if (png != juce::File())
    {
        orlune::writeEditorSnapshot (proc, png, opts.snapshotWidth, opts.snapshotHeight);
        std::cout << "wrote " << png.getFullPathName() << " (" << opts.snapshotWidth << "x" << opts.snapshotHeight
                  << ")\n";
    }
    if (!opts.rendersAudio())
    {
        if (chainOut != juce::File())
            saveChain (proc, chainOut);
        return 0;
    }

    orlune::Progress progress;
    const double seconds = orlune::renderToFile (proc, input, sideFile != juce::File() ? &side : nullptr, outFile, opts,
                                                 tempo, [&progress] (double f) { progress.update (f); });
    progress.clear();
    if (chainOut != juce::File())
        saveChain (proc, chainOut);

    if (opts.demoOutput.isNotEmpty())
        std::cout << "wrote " << outFile.getFullPathName() << " (" << juce::String (seconds, 1)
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
