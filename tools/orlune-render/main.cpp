// orlune-render: an offline host for the real processor.
#include "orlune-render/Batch.h"
#include "orlune-render/DemoLoop.h"
#include "orlune-render/Fail.h"
#include "orlune-render/FileChecks.h"
#include "orlune-render/Interrupt.h"
#include "orlune-render/Progress.h"
#include "orlune-render/RenderJob.h"
#include "orlune-render/Snapshot.h"

#include <iostream>
#include <stdexcept>

namespace
{
using orlune::fail;

void saveChain (PulsanvexFxProcessor& proc, const juce::File& file)
{
    juce::String why;
    if (!proc.saveChainFile (file, &why))
        fail ("cannot write chain file " + file.getFullPathName() + ": " + why + "; nothing was replaced");
    std::cout << "wrote chain " << file.getFullPathName() << "\n";
}

// The files one render reads and writes, each checked before anything is read
// at length, rendered or written, so a mistake costs a moment, not a render.
struct RenderFiles
{
    juce::File chainOut, png, input, sidechain, output;

    // Collects what is read and what is written in two lists while filling the members. A member
    // left as an empty File means the option was not given, and run tests for exactly that.
    explicit RenderFiles (const orlune::RenderOptions& opts)
    {
        std::vector<orlune::NamedFile> sources, targets;
        if (opts.chain.isNotEmpty())
            sources.push_back ({ "chain file", orlune::fromWorkingFolder (opts.chain) });
        if (opts.saveChain.isNotEmpty())
            chainOut = target (targets, "chain file", opts.saveChain, true);
        if (opts.snapshot.isNotEmpty())
            png = target (targets, "snapshot file", opts.snapshot, false);
        // The demo output takes precedence over the ordinary output when both are given, as the
        // demo loop does over the input in run.
        if (opts.rendersAudio())
            output = target (targets, "output", opts.demoOutput.isNotEmpty() ? opts.demoOutput : opts.output, false);
        if (opts.input.isNotEmpty())
            sources.push_back ({ "input", input = orlune::fromWorkingFolder (opts.input) });
        if (opts.sidechain.isNotEmpty())
            sources.push_back ({ "sidechain", sidechain = orlune::fromWorkingFolder (opts.sidechain) });
        // Comes last because it needs both lists complete to compare the files with one another.
        orlune::refuseOverlaps (sources, targets);
    }

private:
    static juce::File target (std::vector<orlune::NamedFile>& targets, const juce::String& what,
                              const juce::String& path, bool chain)
    {
        auto file = orlune::fromWorkingFolder (path);
        // The extension is settled before the check and the list entry, so both see the name that
        // is really written: "rack.txt" becomes "rack.pvchain".
        if (chain)
            file = file.withFileExtension ("pvchain");
        orlune::checkWritableTarget (file, what);
        targets.push_back ({ what, file });
        return file;
    }
};

// Checks first and reads second, so a refused file is not loaded. A note about the format is a
// warning on stderr and does not stop the render.
orlune::AudioFile readChecked (const juce::File& file, const juce::String& what)
{
    const auto info = orlune::checkAudioInput (file, what);
    if (info.formatNote.isNotEmpty())
        std::cerr << "orlune-render: warning: " << file.getFullPathName() << " " << info.formatNote << "\n";
    return orlune::readAudioInput (file, what);
}

int run (const juce::StringArray& args)
{
    const auto opts = orlune::parseOptions (args);
    if (opts.help)
    {
        std::cout << orlune::usageText;
        return 0;
    }
    if (opts.version)
    {
        std::cout << "orlune-render " << JucePlugin_VersionString << "\n";
        return 0;
    }
    // Leaves before a processor or the file list is created here; the batch gets the options as
    // they were parsed.
    if (opts.batch())
        return orlune::runBatch (opts);

    PulsanvexFxProcessor proc;
    if (opts.listParams)
    {
        std::cout << orlune::parameterTable (proc);
        return 0;
    }
    // The rack is set up before the output paths are checked, so a bad chain or setting is the
    // first thing reported.
    orlune::setUpRack (proc, opts, true);
    const RenderFiles files (opts);

    // Both stay empty when there is nothing to read, for instance when only a snapshot or a chain
    // file is wanted.
    orlune::AudioFile input, side;
    double tempo = opts.tempo;
    if (opts.demoOutput.isNotEmpty())
    {
        input.sampleRate = 48000.0;
        input.audio = orlune::makeDemoLoop (input.sampleRate);
        // The loop has its own tempo, so a tempo from the command line does not apply to the demo.
        tempo = orlune::demoTempo;
    }
    else if (files.input != juce::File())
        input = readChecked (files.input, "input");
    if (files.sidechain != juce::File())
    {
        side = readChecked (files.sidechain, "sidechain");
        // Needs both files' rates, so it has to follow the reading of the input.
        orlune::checkSidechainRate (side.sampleRate, input.sampleRate);
    }

    if (files.png != juce::File())
    {
        orlune::writeEditorSnapshot (proc, files.png, opts.snapshotWidth, opts.snapshotHeight);
        std::cout << "wrote " << files.png.getFullPathName() << " (" << opts.snapshotWidth << "x" << opts.snapshotHeight
                  << ")\n";
    }
    if (opts.rendersAudio())
    {
        orlune::Progress progress;
        // A missing sidechain is passed as a null pointer, not as an empty file. The callback
        // refers to the local progress object, which outlives the call.
        const double seconds =
            orlune::renderToFile (proc, input, files.sidechain != juce::File() ? &side : nullptr, files.output, opts,
                                  tempo, [&progress] (double f) { progress.update (f); });
        progress.clear();
        if (opts.demoOutput.isNotEmpty())
            std::cout << "wrote " << files.output.getFullPathName() << " (" << juce::String (seconds, 1)
                      << " s, 48000 Hz stereo)\n";
    }
    // Written last, so a render or snapshot that throws leaves the chain file untouched.
    if (files.chainOut != juce::File())
        saveChain (proc, files.chainOut);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    orlune::endCleanlyOnInterrupt();
    // Lives until main returns, because the processor and the editor created inside run need
    // JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    // Rendered racks are no running plug-ins: a render, however many files,
    // never rewrites the family's link file, and no lock held on it slows one.
    pv::AnvexLink::keepThisProcessOut();
    juce::StringArray args;
    // Starts at 1 to leave out the program name, and reads the bytes as UTF-8 so that file names
    // beyond ASCII survive.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        return run (args);
    }
    catch (const std::exception& e)
    {
        orlune::holdIfInterrupted();
        std::cerr << "orlune-render: error: " << e.what() << "\n";
        // Errors go to stderr with exit status 1, so a script can tell them from the results on
        // stdout.
        return 1;
    }
}
