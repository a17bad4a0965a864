/*
 * Reads and writes whole audio files through JUCE's formats, and builds a small impulse response
 * with the same writer. Failures are not reported: reading gives an empty buffer, and writing
 * returns the file whether or not it was written.
 */
#include "support/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace orlune::test
{

juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return audio;
}

juce::File writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("aif;aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    // FileOutputStream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return file;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    // Null when the format refuses the rate, channel count or bit depth; the stream is then still
    // ours and closes here.
    if (writer == nullptr)
        return file;
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

juce::File writeShortImpulseResponse (const juce::File& file)
{
    // 960 frames at 48 kHz are 20 ms, by which the decay has fallen to about exp (-6.4) = 0.0017.
    juce::AudioBuffer<float> ir (2, 960);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, 0.5f * std::exp (-(float) i / 150.0f) * (i % 3 == 0 ? 1.0f : -0.4f));
    return writeAudio (file, ir, 48000.0);
}

} // namespace orlune::test
