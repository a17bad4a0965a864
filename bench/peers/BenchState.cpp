// orlune-benchstate: writes the state string our LV2 restores (JUCE's base64
// of getStateInformation, the value of <URI:StateString>) for a rack set up
// with the real processor class, and the stereo impulse response the
// convolution comparisons load.
//
//   orlune-benchstate [--ir FILE] [id=value]...      state string on stdout
//   orlune-benchstate --write-ir FILE [seconds]       3.5 s stereo IR at 48 kHz
//
// Values are in the parameter's own units; a choice also takes its entry text.
// A new instance has Delay and Reverb switched on: name them to switch them off.
#include "FxPlugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "orlune-benchstate: " << message << std::endl;
    return 2;
}

// Exponentially decaying noise that darkens as it falls, like a hall: a
// stand-in IR whose length is what the convolution cost depends on.
bool writeImpulseResponse (const juce::File& file, double seconds)
{
    const double sr = 48000.0;
    const int n = (int) (seconds * sr);
    juce::AudioBuffer<float> ir (2, n);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
    {
        float s = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sr;
            const float a = (float) juce::jmin (0.95, 0.2 + 0.25 * t);
            s = a * s + (2.0f * random.nextFloat() - 1.0f);
            ir.setSample (ch, i, (1.0f - a) * s * (float) std::exp (-2.0 * t) * 0.5f);
        }
    }
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sr, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (ir, 0, n);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args[0] == "--write-ir")
    {
        if (args.size() < 2)
            return fail ("--write-ir needs a file");
        const double seconds = args.size() > 2 ? args[2].getDoubleValue() : 3.5;
        return writeImpulseResponse (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), seconds)
                   ? 0
                   : fail ("cannot write " + args[1]);
    }

    PulsanvexFxProcessor proc;
    const auto& reg = pv::Registry::fxOnly();
    // The state names the file as a host's saved session would; the bench's
    // host loads it on restore.
    juce::String irPath;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--ir" && i + 1 < args.size())
        {
            irPath = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]).getFullPathName();
            continue;
        }
        const auto id = args[i].upToFirstOccurrenceOf ("=", false, false);
        const auto text = args[i].fromFirstOccurrenceOf ("=", false, false);
        const auto* def = reg.find (id);
        auto* param = proc.apvts.getParameter (id);
        if (def == nullptr || param == nullptr || !args[i].contains ("="))
            return fail ("unknown setting '" + args[i] + "'");
        float value = text.getFloatValue();
        if (def->type == pv::ParamDef::choice && def->choices.contains (text))
            value = (float) def->choices.indexOf (text);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    auto xml = proc.stateXml();
    if (irPath.isNotEmpty())
        xml->setAttribute ("ir", irPath);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    std::cout << state.toBase64Encoding() << std::endl;
    return 0;
}
