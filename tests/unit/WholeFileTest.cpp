// Every file we write is whole or not written: on a disk that fills up part
// way, a writer leaves the file that was there and says why. The disk is
// played through the writer's system-call seam (a tmpfs made full does the
// same with the real programs in RenderToolFullDiskTest).
#include "files/WholeFile.h"
#include "FxPlugin/PluginProcessor.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr long long page = 4096;

std::atomic<long long> freeBytes { -1 }; // -1: no limit
std::atomic<size_t> mostPerCall { SIZE_MAX };

// A disk with freeBytes left: a call takes what fits and reports it, the
// next one finds no room, as the system does. Bytes written over the file's
// own (a header rewritten) take no more room.
ssize_t fillingDisk (int fd, const void* data, size_t size, off_t offset)
{
    auto take = std::min (size, mostPerCall.load());
    const auto left = freeBytes.load();
    if (left >= 0)
    {
        struct stat st
        {
        };
        ::fstat (fd, &st);
        const long long room = std::max ((long long) st.st_size - (long long) offset, 0LL) + left;
        if (room == 0)
        {
            errno = ENOSPC;
            return -1;
        }
        take = (size_t) std::min ((long long) take, room);
        freeBytes -= std::max (0LL, (long long) offset + (long long) take -
                                        std::max ((long long) st.st_size, (long long) offset));
    }
    return ::pwrite (fd, data, take, offset);
}

struct FillingDisk
{
    FillingDisk (long long bytesFree, size_t perCall = SIZE_MAX)
    {
        freeBytes = bytesFree;
        mostPerCall = perCall;
        previous = pv::replaceWriteCall (&fillingDisk);
    }
    ~FillingDisk()
    {
        pv::replaceWriteCall (previous);
        freeBytes = -1;
        mostPerCall = SIZE_MAX;
    }
    pv::WriteCall previous;
};

juce::MemoryBlock contents (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// A writer of one kind of file: writes `target`, true on success, with the
// reason otherwise.
struct Writer
{
    const char* what;
    std::function<bool (const juce::File& target, juce::String& why)> write;
};

bool throughStream (const juce::File& target, juce::String& why, const std::function<bool (juce::OutputStream&)>& fill)
{
    pv::WholeFile out (target);
    const bool ok = out.openedOk() && fill (out) && out.commit();
    why = out.whyNot();
    return ok;
}

bool wav (const juce::File& target, juce::String& why, int bits)
{
    // The framework's WAV writer seeks back to its header when it closes.
    return throughStream (target, why,
                          [bits] (juce::OutputStream& out)
                          {
                              struct Borrowed : juce::OutputStream
                              {
                                  explicit Borrowed (juce::OutputStream& s) : to (s) {}
                                  void flush() override { to.flush(); }
                                  bool setPosition (juce::int64 p) override { return to.setPosition (p); }
                                  juce::int64 getPosition() override { return to.getPosition(); }
                                  bool write (const void* d, size_t n) override { return to.write (d, n); }
                                  juce::OutputStream& to;
                              };
                              juce::AudioBuffer<float> audio (2, 4800);
                              for (int i = 0; i < audio.getNumSamples(); ++i)
                                  for (int ch = 0; ch < 2; ++ch)
                                      audio.setSample (ch, i, std::sin (0.01f * (float) (i + ch)));
                              std::unique_ptr<juce::AudioFormatWriter> writer (
                                  juce::WavAudioFormat().createWriterFor (new Borrowed (out), 48000.0, 2, bits, {}, 0));
                              return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, 4800);
                          });
}

std::vector<Writer> writers()
{
    return {
        { "a chain file (the window's SAVE CHAIN... and --save-chain)",
          [] (const juce::File& target, juce::String& why)
          {
              PulsanvexFxProcessor p;
              p.apvts.getParameter ("output")->setValueNotifyingHost (0.3f);
              return p.saveChainFile (target, &why);
          } },
        { "a whole block of bytes (presets, manifests, plot data)",
          [] (const juce::File& target, juce::String& why)
          {
              juce::MemoryBlock bytes (5 * page + 123);
              for (size_t i = 0; i < bytes.getSize(); ++i)
                  bytes[i] = (char) (i * 7);
              return pv::writeWholeFile (target, bytes.getData(), bytes.getSize(), &why);
          } },
        { "a 16-bit WAV", [] (const juce::File& t, juce::String& why) { return wav (t, why, 16); } },
        { "a 24-bit WAV", [] (const juce::File& t, juce::String& why) { return wav (t, why, 24); } },
        { "a 32-bit WAV", [] (const juce::File& t, juce::String& why) { return wav (t, why, 32); } },
        { "a PNG",
          [] (const juce::File& target, juce::String& why)
          {
              juce::Image image (juce::Image::ARGB, 300, 200, true);
              juce::Graphics g (image);
              g.setGradientFill (juce::ColourGradient (juce::Colours::red, 0, 0, juce::Colours::blue, 300, 200, false));
              g.fillAll();
              return throughStream (target, why,
                                    [&] (juce::OutputStream& out)
                                    { return juce::PNGImageFormat().writeImageToStream (image, out); });
          } },
    };
}

juce::StringArray namesIn (const juce::File& dir)
{
    juce::StringArray names;
    for (const auto& f :
         dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add (f.getFileName());
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.addIfNotAlreadyThere (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (WholeFile, EachWriterOnAFillingDiskWritesTheWholeFileOrLeavesTheOldOneAndSaysSo)
{
    const auto dir = orlune::test::makeTempFolder ("whole-file");
    for (const auto& writer : writers())
    {
        // What the writer writes with room to spare.
        const auto reference = dir.getChildFile ("reference.pvchain");
        juce::String why;
        ASSERT_TRUE (writer.write (reference, why)) << writer.what << ": " << why;
        const auto whole = contents (reference);
        reference.deleteFile();

        const struct
        {
            const char* room;
            long long bytes;
            size_t perCall;
        } disks[] = {
            { "no page free", 0, SIZE_MAX },
            { "one page free", page, SIZE_MAX },
            { "a few pages free", 3 * page, SIZE_MAX },
            { "one byte short", (long long) whole.getSize() - 1, SIZE_MAX },
            { "room enough", (long long) whole.getSize() + page, SIZE_MAX },
            { "room enough, a kilobyte taken per call", (long long) whole.getSize(), 1000 },
        };
        for (const auto& disk : disks)
        {
            const auto target = dir.getChildFile ("rack.pvchain");
            ASSERT_TRUE (target.replaceWithText ("the file that was there"));
            const auto before = contents (target);
            bool ok = false;
            why = {};
            {
                const FillingDisk full (disk.bytes, disk.perCall);
                ok = writer.write (target, why);
            }
            const bool fits = disk.bytes >= (long long) whole.getSize();
            const auto context = juce::String (writer.what) + ", " + disk.room + ", " +
                                 juce::String ((int) whole.getSize()) + " bytes: " + why;
            EXPECT_EQ (ok, fits) << context;
            if (fits)
                EXPECT_EQ (contents (target), whole) << context;
            else
            {
                EXPECT_EQ (contents (target), before) << context << ": the old file stays";
                EXPECT_TRUE (why.startsWith ("the disk is full")) << context;
            }
            EXPECT_EQ (namesIn (dir), juce::StringArray ("rack.pvchain")) << context << ": nothing left behind";
        }
    }
    dir.deleteRecursively();
}

TEST (WholeFile, AnyNameTheFolderTakesIsWrittenAndALongerOneIsRefusedByName)
{
    const auto dir = orlune::test::makeTempFolder ("whole-file");
    for (int length : { 243, 250, 255 })
    {
        const auto target = dir.getChildFile (juce::String::repeatedString ("n", length));
        juce::String why;
        EXPECT_TRUE (pv::writeWholeFile (target, "abc", 3, &why)) << length << ": " << why;
        EXPECT_EQ (target.loadFileAsString(), "abc") << length;
        target.deleteFile();
    }
    juce::String why;
    EXPECT_FALSE (pv::writeWholeFile (dir.getChildFile (juce::String::repeatedString ("n", 256)), "abc", 3, &why));
    EXPECT_TRUE (why.contains ("longer than the folder takes (256 bytes, at most 255)")) << why;
    EXPECT_FALSE (pv::writeWholeFile (dir.getChildFile ("missing/file"), "abc", 3, &why));
    EXPECT_EQ (why, "no such folder");
    EXPECT_EQ (namesIn (dir), juce::StringArray());
    dir.deleteRecursively();
}

TEST (WholeFile, AReplacedFileKeepsItsPermissionsAndALinkedFileIsReplacedWhereItLies)
{
    const auto dir = orlune::test::makeTempFolder ("whole-file");
    const auto file = dir.getChildFile ("rack.pvchain");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = dir.getChildFile ("link.pvchain");
    ASSERT_TRUE (file.createSymbolicLink (link, true));

    ASSERT_TRUE (pv::writeWholeFile (link, "new", 3));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (file.loadFileAsString(), "new");
    struct stat st
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0640u);
    dir.deleteRecursively();
}

TEST (WholeFile, AWriterLeftUnfinishedRemovesItsTemporary)
{
    const auto dir = orlune::test::makeTempFolder ("whole-file");
    const auto target = dir.getChildFile ("out.wav");
    {
        pv::WholeFile out (target);
        ASSERT_TRUE (out.openedOk());
        out.write ("abc", 3);
        EXPECT_EQ (namesIn (dir).size(), 1) << "the temporary";
    }
    EXPECT_EQ (namesIn (dir), juce::StringArray());
    dir.deleteRecursively();
}

TEST (WholeFile, AFileBeingReplacedNeverGoesMissing)
{
    // Renamed over, never deleted first: a reader (or a crash) between the
    // two steps of the framework's moveFileTo would find no file at all.
    const auto dir = orlune::test::makeTempFolder ("whole-file");
    const auto target = dir.getChildFile ("out.wav");
    ASSERT_TRUE (pv::writeWholeFile (target, "0", 1));
    std::atomic<bool> done { false };
    std::atomic<int> missing { 0 }, looks { 0 };
    std::thread reader (
        [&]
        {
            while (!done)
            {
                missing += ::access (target.getFullPathName().toRawUTF8(), F_OK) != 0 ? 1 : 0;
                ++looks;
            }
        });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (pv::writeWholeFile (target, "abc", 3));
    done = true;
    reader.join();
    EXPECT_GT (looks.load(), 100);
    EXPECT_EQ (missing.load(), 0);
    dir.deleteRecursively();
}
