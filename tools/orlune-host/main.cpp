// orlune-host: loads the built VST3 or LV2 bundle through JUCE's hosting
// classes, lists its parameters, sets some, round-trips its state and renders
// a file through it, so the shipped binary is checked the way a host sees it.
#include "common/Arguments.h"
#include "common/SongPlayHead.h"
#include "orlune-host/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
// Returns exit code 1, so a caller can print and leave in one statement; wrong usage gives 2
// instead.
int fail (const juce::String& message)
{
    std::cerr << "orlune-host: error: " << message << "\n";
    return 1;
}

const char* const usage =
    "usage: orlune-host BUNDLE [--state FILE] [--run] [--list] [--values] [--set ID_OR_NAME=TEXT]...\n"
    "                   [--save-state FILE] [--state-roundtrip] [--render IN OUT]\n"
    "  --state FILE       restores a state saved with --save-state\n"
    "  --run              activates the plug-in (the first time) and runs one block, as a\n"
    "                     playing host does: values set before it reach the plug-in then\n"
    "  --values           every parameter's name and normalised value, as the host holds it\n";

// JUCE's LV2 host passes parameter values to and from the plug-in only inside
// run(): changes wait for the next block, and values the plug-in reports reach
// the host's parameters only through that block.
void runSilentBlock (juce::AudioPluginInstance& plugin)
{
    // processBlock works in place, so the buffer needs the larger of the two channel counts: four
    // inputs and two outputs take four channels. The plug-in must have been prepared first; 64
    // samples fit within the 512 announced there.
    juce::AudioBuffer<float> b (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 64);
    b.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (b, midi);
}

// Options act in the order given on one plug-in instance, so a --save-state placed before a --set
// does not hold the new value. The first failure ends the run, and what earlier options did stays
// done.
int run (orlune::Arguments args)
{
    if (args.isEmpty() || args.peek() == "--help")
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());

    const int blockSize = 512;
    juce::String error;
    auto plugin = orlune::loadPlugin (formats, args.next(), 48000.0, blockSize, error);
    if (plugin == nullptr)
        return fail (error);

    std::cout << "loaded: " << plugin->getName() << " (" << plugin->getPluginDescription().pluginFormatName
              << "), parameters: " << plugin->getParameters().size()
              << ", inputs: " << plugin->getTotalNumInputChannels()
              << ", outputs: " << plugin->getTotalNumOutputChannels() << ", tail: " << plugin->getTailLengthSeconds()
              << " s\n";

    // Remembers across options that --run has activated the plug-in, so a second --run only
    // processes another block.
    bool prepared = false;
    while (args.more())
    {
        if (args.take ("--list"))
        {
            int index = 0;
            for (auto* p : plugin->getParameters())
            {
                // A parameter without a host id still gets an empty column, which keeps the
                // tab-separated fields aligned.
                auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                std::cout << index++ << "\t" << (hosted ? hosted->getParameterID() : juce::String()) << "\t"
                          << p->getName (64) << "\t" << p->getCurrentValueAsText() << "\n";
            }
        }
        else if (args.take ("--values"))
        {
            for (auto* p : plugin->getParameters())
                std::cout << p->getName (64) << "\t" << juce::String (p->getValue(), 6) << "\n";
        }
        else if (args.take ("--save-state", 1))
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            const juce::File file (args.next());
            if (!file.replaceWithData (state.getData(), state.getSize()))
                return fail ("cannot write " + file.getFullPathName());
        }
        else if (args.take ("--state", 1))
        {
            // The file is read in full before the plug-in is touched. Its bytes go in unchanged,
            // so it has to come from the same kind of host.
            juce::MemoryBlock state;
            const juce::File file (args.next());
            if (!file.loadFileAsData (state))
                return fail ("cannot read " + file.getFullPathName());
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (args.take ("--run"))
        {
            // Prepared once, as a host activates a plug-in once: JUCE's LV2
            // host makes a new instance on every prepare, from a state that
            // does not yet hold values set since the last block.
            if (!prepared)
                plugin->prepareToPlay (48000.0, blockSize);
            prepared = true;
            runSilentBlock (*plugin);
        }
        else if (args.take ("--set", 1))
        {
            const auto kv = args.next();
            // Both halves split at the first equals sign: "A=b=c" sets A to "b=c".
            const auto id = kv.upToFirstOccurrenceOf ("=", false, false);
            const auto text = kv.fromFirstOccurrenceOf ("=", false, false);
            auto* p = orlune::findParameter (*plugin, id);
            if (p == nullptr)
                return fail ("unknown parameter id " + id);
            p->setValueNotifyingHost (p->getValueForText (text));
            std::cout << "set " << id << " = " << p->getCurrentValueAsText() << "\n";
        }
        else if (args.take ("--state-roundtrip"))
        {
            // A block runs after every step, as it would in a playing host.
            plugin->prepareToPlay (48000.0, 512);
            const auto runBlock = [&plugin] { runSilentBlock (*plugin); };
            // Brings the plug-in and the host's parameters into step before the snapshot is taken.
            runBlock();
            juce::MemoryBlock before, after;
            plugin->getStateInformation (before);
            std::vector<float> values;
            for (auto* p : plugin->getParameters())
                values.push_back (p->getValue());
            // Disturb every parameter, then restore the saved state.
            for (auto* p : plugin->getParameters())
                p->setValueNotifyingHost (1.0f - p->getValue());
            // Carries the disturbed values into the plug-in; otherwise an LV2 would be restored
            // without ever having changed.
            runBlock();
            plugin->setStateInformation (before.getData(), (int) before.getSize());
            runBlock();
            plugin->getStateInformation (after);
            int mismatched = 0;
            juce::String firstMismatch;
            for (size_t k = 0; k < values.size(); ++k)
            {
                auto* p = plugin->getParameters()[(int) k];
                // A host keeps what it set; a switch or choice holds its step.
                const int steps = p->getNumSteps();
                // Rounds to the nearest step before comparing: with five steps, 0.3 becomes 1.2,
                // then 1, then 0.25, so 0.3 and 0.25 count as equal. The guards avoid dividing by
                // zero for a single step and leave continuous values alone.
                const auto step = [steps, p] (float v)
                {
                    return p->isDiscrete() && steps > 1 && steps < 0x7fffffff
                               ? std::round (v * (float) (steps - 1)) / (float) (steps - 1)
                               : v;
                };
                // The counter moves only when the tolerance is exceeded, as && stops early. Its
                // old value is 0 just for the first mismatch, which is the one named.
                if (std::abs (step (p->getValue()) - step (values[k])) > 1.0e-5f && mismatched++ == 0)
                    firstMismatch = " (first: " + p->getName (64) + " " + juce::String (values[k]) + " -> " +
                                    juce::String (p->getValue()) + ")";
            }
            // The bytes are compared too, so a state that differs only in its saved form fails
            // with 0 changed parameters.
            if (before != after || mismatched != 0)
                return fail ("state round trip changed " + juce::String (mismatched) + " parameters" + firstMismatch +
                             (before != after ? " and the saved bytes" : ""));
            plugin->releaseResources();
            std::cout << "state round trip: " << (int) before.getSize() << " bytes, identical\n";
        }
        else if (args.take ("--render", 2))
        {
            const juce::File in (args.next());
            const juce::File out (args.next());
            juce::AudioFormatManager audioFormats;
            audioFormats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (in));
            if (reader == nullptr)
                return fail ("cannot read " + in.getFullPathName());
            // The whole file is held in memory and overwritten block by block, so the result is as
            // long as the input and a tail beyond its end is not rendered.
            const int length = (int) reader->lengthInSamples;
            juce::AudioBuffer<float> audio (2, length);
            reader->read (&audio, 0, length, 0, true, true);

            orlune::SongPlayHead head (120.0, reader->sampleRate);
            plugin->setPlayHead (&head);
            // The file's own rate replaces the 48000 Hz used at loading, so nothing is resampled.
            plugin->prepareToPlay (reader->sampleRate, blockSize);
            // Two channels are the minimum because the loop copies channels 0 and 1 whatever the
            // plug-in reports.
            juce::AudioBuffer<float> block (
                juce::jmax (2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
            juce::MidiBuffer midi;
            for (int pos = 0; pos < length; pos += blockSize)
            {
                // A file of 1200 samples runs as 512, 512 and 176; the shorter last block reuses
                // the allocation.
                const int n = juce::jmin (blockSize, length - pos);
                block.setSize (block.getNumChannels(), n, false, false, true);
                // Removes the preceding block's output. Channels beyond the first two, such as a
                // side-chain, get silence.
                block.clear();
                block.copyFrom (0, 0, audio, 0, pos, n);
                block.copyFrom (1, 0, audio, 1, pos, n);
                // Set before processing, so a plug-in that asks for the position gets the first
                // sample of this block.
                head.position = pos;
                plugin->processBlock (block, midi);
                audio.copyFrom (0, pos, block, 0, 0, n);
                audio.copyFrom (1, pos, block, 1, 0, n);
            }
            plugin->releaseResources();
            // head is local to this branch, and the plug-in would otherwise keep a pointer to it
            // after it is gone.
            plugin->setPlayHead (nullptr);

            // FileOutputStream appends to an existing file, so an old one has to go first.
            out.deleteFile();
            juce::WavAudioFormat wav;
            auto stream = std::make_unique<juce::FileOutputStream> (out);
            if (!stream->openedOk())
                return fail ("cannot write " + out.getFullPathName());
            // In JUCE's WAV writer 32 bits means floating point, so peaks above 1.0 are kept.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), reader->sampleRate, 2, 32, {}, 0));
            if (writer == nullptr)
                return fail ("cannot write " + out.getFullPathName());
            // The writer owns the stream once it exists. Releasing only after the null check means
            // the stream has one owner in either case.
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, length);
            std::cout << "rendered " << length << " samples to " << out.getFullPathName() << "\n";
        }
        else
        {
            std::cerr << usage;
            return 2;
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Outlives everything in run, so the plug-in and the formats are gone before JUCE shuts down.
    juce::ScopedJuceInitialiser_GUI juce;
    return run (orlune::Arguments (argc, argv));
}
