/*
 * Turns an audio file into samples in memory, or into a short reason why it cannot be used. The
 * checks go from cheap to dear: size, first bytes, what the decoder reports from the header, and
 * last the samples themselves. Each relies on those before it, so the buffer is sized from a
 * length already held against the file's size and the time limit.
 */
#include "FxChain/convolution/ImpulseResponseFile.h"

#include "files/SampleRates.h"

#include "files/RegularFile.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace pv
{

namespace
{
constexpr double maxImpulseSeconds = 30.0;
constexpr juce::int64 flacFramesPerByte = 1024;

// The container's signature in the first twelve bytes: RIFF or RF64 ... WAVE,
// FORM ... AIFF or AIFC, fLaC. A decoder handed anything else may search the
// whole file for a header (libFLAC reads a 2 GB file of zeros to its end).
bool looksLikeImpulseFormat (juce::InputStream& stream)
{
    // Zero-filled, so a file of fewer than twelve bytes still leaves defined bytes for the fLaC
    // comparison below.
    char head[12] {};
    const bool whole = stream.read (head, (int) sizeof (head)) == (int) sizeof (head);
    // The decoder has to start at the first byte again.
    stream.setPosition (0);
    if (!whole)
        return std::memcmp (head, "fLaC", 4) == 0;
    const auto at = [&head] (int offset, const char* tag) { return std::memcmp (head + offset, tag, 4) == 0; };
    if ((at (0, "RIFF") || at (0, "RF64")) && at (8, "WAVE"))
        return true;
    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return true;
    return at (0, "fLaC");
}

AudioFileContents refused (const juce::String& reason)
{
    AudioFileContents c;
    c.refusal = reason;
    return c;
}

// Only the three formats the plug-in offers, whatever else the framework was
// built with.
void registerImpulseFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
#if JUCE_USE_FLAC
    formats.registerFormat (new juce::FlacAudioFormat(), false);
#endif
}
} // namespace

juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (fileBytes <= 0)
        return 0;
    const bool pcm = reader.getFormatName().startsWith ("WAV") || reader.getFormatName().startsWith ("AIFF");
    if (!pcm)
        return fileBytes > std::numeric_limits<juce::int64>::max() / flacFramesPerByte
                   ? std::numeric_limits<juce::int64>::max()
                   : fileBytes * flacFramesPerByte;
    // 24-bit stereo takes 2 * 24 / 8 = 6 bytes a frame, so 6000 bytes hold at most 1000 frames.
    // The header's own bytes are counted too, which makes the bound slightly generous.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * juce::jmax (8, (int) reader.bitsPerSample) / 8;
    return bytesPerFrame > 0 ? fileBytes / bytesPerFrame : 0;
}

AudioFileContents readImpulseResponseFile (const juce::File& file)
{
    juce::String whyNot;
    auto stream = RegularFileStream::open (file, &whyNot);
    if (stream == nullptr)
        return refused (whyNot);
    // Taken now, because the stream moves into the reader below.
    const auto fileBytes = stream->getTotalLength();
    if (fileBytes == 0)
        return refused ("empty file");

    if (!looksLikeImpulseFormat (*stream))
        return refused ("not a WAV, AIFF or FLAC file");

    juce::AudioFormatManager formats;
    registerImpulseFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return refused ("not a WAV, AIFF or FLAC file");

    const double rate = reader->sampleRate;
    if (reader->numChannels < 1 || reader->lengthInSamples <= 0)
        return refused ("no audio in it");
    if (reader->lengthInSamples > framesTheFileCanHold (*reader, fileBytes))
        return refused ("truncated (it holds less audio than its header says)");
    // Written as a negated range so that a rate that is not a number is refused as well.
    if (!(rate >= lowestSampleRate && rate <= highestSampleRate))
        return refused ("unusable sample rate");
    if ((double) reader->lengthInSamples > maxImpulseSeconds * rate)
        return refused ("longer than 30 s");

    AudioFileContents ir;
    // Fits an int: 30 s at the highest rate, 768 kHz, are 23040000 frames.
    const int frames = (int) reader->lengthInSamples;
    ir.audio.setSize (juce::jmin (2, (int) reader->numChannels), frames);
    ir.sampleRate = rate;
    if (!reader->read (&ir.audio, 0, frames, 0, true, true))
        return refused ("cannot be read");

    bool audible = false;
    for (int ch = 0; ch < ir.audio.getNumChannels(); ++ch)
    {
        const float* s = ir.audio.getReadPointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            // An infinite sample would count as audible and a NaN would fail the level test
            // unnoticed, so every sample is looked at, even once an audible one has been found.
            if (!std::isfinite (s[i]))
                return refused ("holds samples that are not numbers");
            audible = audible || std::abs (s[i]) >= responseTrimLevel;
        }
    }
    if (!audible)
        return refused ("silent");
    return ir;
}

} // namespace pv
