/*
 * Gives a test a private folder, fills it with audio, runs the renderer there and describes what
 * the folder then holds. Taking that description before and after a run and comparing the two
 * shows what changed. The folder lives as long as its object, so files have to be read back before
 * it goes out of scope.
 */
#include "support/RenderTool.h"

#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <sys/stat.h>

namespace orlune::test
{

// The trailing space lets further arguments be appended directly.
const char* const neutralRack = "--set fxM_dly_on=0 --set fxM_rev_on=off ";

RenderFolder::RenderFolder() : dir (makeTempFolder ("orlune-render-test")) {}

RenderFolder::~RenderFolder()
{
    // A test may leave a read-only file or folder behind.
    runCommand ("chmod -R u+w " + shellQuote (dir.getFullPathName()));
    dir.deleteRecursively();
}

juce::File RenderFolder::write (const juce::String& name, const juce::AudioBuffer<float>& audio,
                                const juce::String& format, double sampleRate) const
{
    const auto f = file (name);
    // A FileOutputStream opens an existing file at its end, so old content has to go first.
    f.deleteFile();
    std::unique_ptr<juce::AudioFormat> fmt;
    if (format == "flac")
        fmt = std::make_unique<juce::FlacAudioFormat>();
    else if (format == "aiff")
        fmt = std::make_unique<juce::AiffAudioFormat>();
    else
        fmt = std::make_unique<juce::WavAudioFormat>();
    const int bits = format == "wav" ? 32 : 24;
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return f;
    // The writer deletes its stream, so ownership is let go only once a writer exists; on the
    // return above, the unique_ptr still frees it.
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Leaving the scope destroys the writer, which completes the file before the caller gets its
    // name.
    return f;
}

// The cd makes relative paths in args resolve inside the folder. The time limit covers the
// launcher too, since timeout starts it.
ProcessResult RenderFolder::render (const juce::String& args, const juce::String& launcher) const
{
    // A bounded wait: a run that hangs (on a FIFO, say) fails the test instead of stopping the suite.
    return runCommand ("cd " + shellQuote (dir.getFullPathName()) + " && timeout 60 " + launcher + " " +
                       shellQuote (ORLUNE_RENDER_BIN) + " " + args);
}

juce::StringPairArray RenderFolder::contents() const
{
    juce::StringPairArray out;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
    {
        // lstat describes a link itself, not its target, so a replaced link shows up as well.
        const auto f = entry.getFile();
        struct stat st
        {
        };
        ::lstat (f.getFullPathName().toRawUTF8(), &st);
        juce::String what;
        if (S_ISLNK (st.st_mode))
            what = "link to " + f.getLinkedTarget().getFullPathName();
        else if (!S_ISREG (st.st_mode))
            what = "not a regular file, mode " + juce::String::formatted ("%o", (unsigned) st.st_mode); // never opened
        else
        {
            // FNV-1a over the bytes: enough to see any change.
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            juce::uint64 h = 14695981039346656037ull;
            // An empty file skips the loop and keeps the start value, shown as cbf29ce484222325.
            // The mode is added because a change of permissions leaves the bytes alone.
            for (size_t i = 0; i < bytes.getSize(); ++i)
                h = (h ^ (juce::uint8) bytes[i]) * 1099511628211ull;
            what = juce::String::toHexString ((juce::int64) h) + " mode " +
                   juce::String::formatted ("%o", (unsigned) st.st_mode);
        }
        out.set (f.getRelativePathFrom (dir), what);
    }
    return out;
}

// Left is 441 Hz at 0.5 and right 1234 Hz at 0.3, so swapped or mixed channels can be told apart.
juce::AudioBuffer<float> twoSines (int n, double sampleRate)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        b.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * t)));
        b.setSample (1, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 1234.0 * t)));
    }
    return b;
}

} // namespace orlune::test
