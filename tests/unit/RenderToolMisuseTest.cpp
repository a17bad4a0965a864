// orlune-render given the wrong files: every mistake is refused with a
// one-line reason that says what is actually wrong, before anything is
// rendered or written, and the user's files stay exactly as they were.
#include "support/AudioFiles.h"
#include "support/RenderTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orlune::test;

namespace
{
// A WAV header with any format tag and sample size, for formats no writer makes.
void writeRawWav (const juce::File& f, int tag, int bits, int frames, int rate = 48000)
{
    const int channels = 2, blockAlign = channels * bits / 8;
    juce::MemoryOutputStream out;
    const int dataBytes = frames * blockAlign;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + 16 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) tag);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt ((int) (juce::uint32) ((juce::uint64) rate * (juce::uint64) blockAlign)); // wraps for absurd rates
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    out.writeRepeatedByte (0, (size_t) dataBytes);
    f.replaceWithData (out.getData(), out.getDataSize());
}

bool symlinkTo (const juce::String& target, const juce::File& link)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

TEST (RenderToolMisuse, EveryMisuseIsRefusedBeforeAnythingIsWrittenAndLeavesEveryFileAsItWas)
{
    RenderFolder f;
    f.write ("in.wav", twoSines (4800));
    f.write ("side.wav", twoSines (4800));
    ASSERT_EQ (f.render (juce::String (neutralRack) + "--save-chain rack").exitCode, 0);
    ASSERT_TRUE (symlinkTo ("in.wav", f.file ("link.wav")));
    ASSERT_EQ (
        ::link (f.file ("in.wav").getFullPathName().toRawUTF8(), f.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (symlinkTo ("loop.wav", f.file ("loop.wav")));
    ASSERT_EQ (::mkfifo (f.file ("fifo.wav").getFullPathName().toRawUTF8(), 0644), 0);
    f.file ("empty.wav").create();
    f.file ("garbage.wav").replaceWithText ("this is not audio");
    writeRawWav (f.file ("zero.wav"), 3, 32, 0);
    writeRawWav (f.file ("f64.wav"), 3, 64, 100);
    writeRawWav (f.file ("i12.wav"), 1, 12, 100);
    writeRawWav (f.file ("alaw.wav"), 6, 8, 100);
    writeRawWav (f.file ("fast.wav"), 3, 32, 100, 2030091136);
    writeRawWav (f.file ("slow.wav"), 3, 32, 100, 100);
    f.write ("ro.wav", twoSines (100));
    ASSERT_EQ (::chmod (f.file ("ro.wav").getFullPathName().toRawUTF8(), 0444), 0);
    f.write ("locked.wav", twoSines (100));
    ASSERT_EQ (::chmod (f.file ("locked.wav").getFullPathName().toRawUTF8(), 0), 0);
    f.file ("folder").createDirectory();
    f.file ("shut").createDirectory();
    ASSERT_EQ (::chmod (f.file ("shut").getFullPathName().toRawUTF8(), 0555), 0);
    // Permissions do not stop root: those cases run as nobody then (in a folder
    // nobody may write to), or not at all without setpriv.
    juce::String unprivileged;
    bool permissionsApply = ::geteuid() != 0;
    if (!permissionsApply && programExists ("setpriv"))
    {
        unprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        permissionsApply = ::chmod (f.dir.getFullPathName().toRawUTF8(), 0777) == 0;
    }

    struct Case
    {
        const char* args;
        const char* message;
        bool needsPermissions = false;
    };
    const Case cases[] = {
        // The output is one of the files read, under any of its names.
        { "in.wav in.wav", "the output would overwrite the input: " },
        { "in.wav link.wav", "the output would overwrite the input" },
        { "link.wav in.wav", "the output would overwrite the input" },
        { "in.wav hard.wav", "the output would overwrite the input" },
        { "in.wav folder/../in.wav", "the output would overwrite the input" },
        { "--sidechain side.wav in.wav side.wav", "the output would overwrite the sidechain" },
        { "--chain rack.pvchain in.wav rack.pvchain", "the output would overwrite the chain file" },
        { "--save-chain in in.wav in.pvchain", "the chain file and the output are one file" },
        { "--snapshot in.wav in.wav out.wav", "the snapshot file would overwrite the input" },
        // Where the output goes, known before rendering (a snapshot asked for
        // first is not written either).
        { "--snapshot shot.png in.wav nofolder/out.wav", "no such folder: " },
        { "--save-chain nofolder/rack in.wav out.wav", "no such folder: " },
        { "in.wav folder", "output is a folder: " },
        { "in.wav ro.wav", "output is read-only: " },
        { "in.wav fifo.wav", "output exists and is a FIFO: " },
        { "in.wav shut/out.wav", "cannot write into ", true },
        // Inputs that are not regular files are never opened for good.
        { "fifo.wav out.wav", "not a regular file: " },
        { "--sidechain fifo.wav in.wav out.wav", "(a FIFO)" },
        { "folder out.wav", "(a folder)" },
        { "missing.wav out.wav", "no such file: " },
        { "loop.wav out.wav", "too many levels of symbolic links" },
        { "locked.wav out.wav", "permission denied", true },
        // Files that hold no audio the reader can use, each with its reason.
        { "empty.wav out.wav", "the file is empty" },
        { "zero.wav out.wav", "(0 frames)" },
        { "--sidechain zero.wav in.wav out.wav", "(0 frames)" },
        { "f64.wav out.wav", "unsupported sample format: 64-bit float WAV" },
        { "i12.wav out.wav", "unsupported sample format: 12-bit WAV" },
        { "alaw.wav out.wav", "unsupported sample format: WAV format tag 0x6" },
        { "garbage.wav out.wav", "not an audio file (WAV, AIFF or FLAC expected)" },
        { "fast.wav out.wav", "unsupported sample rate in " },
        { "slow.wav out.wav", ": 100 Hz (8000 to 768000 Hz expected)" },
        // Empty names are mistakes, not "nothing".
        { "--sidechain '' in.wav out.wav", "--sidechain needs a file name" },
        { "--demo ''", "--demo needs a file name" },
        { "in.wav ''", "got an empty name" },
        { "in.wav out.wav more.wav", "several inputs need --out-dir" },
    };

    const auto before = f.contents();
    for (const auto& c : cases)
    {
        if (c.needsPermissions && !permissionsApply)
            continue;
        const auto r = f.render (c.args, c.needsPermissions ? unprivileged : juce::String());
        EXPECT_EQ (r.exitCode, 1) << c.args << " -> " << r.output;
        EXPECT_TRUE (r.output.startsWith ("orlune-render: error: ")) << c.args << " -> " << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << c.args << " -> " << r.output;
        EXPECT_EQ (r.output.trim().indexOfChar ('\n'), -1) << c.args << " -> " << r.output;
        EXPECT_EQ (f.contents(), before) << c.args << " changed the folder";
    }
}

TEST (RenderToolMisuse, AudioIsReadByItsContentWhateverItsNameAndTheNameMismatchIsSaid)
{
    RenderFolder f;
    const auto audio = twoSines (2400);
    struct Case
    {
        const char* format;
        const char* name;
        const char* note; // "" when the name fits
    };
    const Case cases[] = {
        { "flac", "right.flac", "" },
        { "flac", "flac.wav", "holds FLAC audio, not WAV; read as FLAC" },
        { "aiff", "right.aiff", "" },
        { "aiff", "aiff.flac", "holds AIFF audio, not FLAC; read as AIFF" },
        { "wav", "wav.aif", "holds WAV audio, not AIFF; read as WAV" },
        { "wav", "noextension", "" },
    };
    for (const auto& c : cases)
    {
        f.write (c.name, audio, c.format);
        const auto r = f.render (juce::String (neutralRack) + "--tail 0 " + c.name + " out.wav");
        ASSERT_EQ (r.exitCode, 0) << c.name << " -> " << r.output;
        if (juce::String (c.note).isEmpty())
            EXPECT_FALSE (r.output.contains ("warning")) << c.name << " -> " << r.output;
        else
            EXPECT_TRUE (r.output.contains ("warning: " + f.file (c.name).getFullPathName() + " " + c.note))
                << c.name << " -> " << r.output;

        // The neutral rack passes the audio through: what was read is what was written.
        const auto out = readAudio (f.file ("out.wav"));
        ASSERT_EQ (out.getNumSamples(), audio.getNumSamples()) << c.name;
        const float step = juce::String (c.format) == "wav" ? 0.0f : 1.0e-6f + 1.0f / (1 << 23);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); i += 11)
                ASSERT_NEAR (out.getSample (ch, i), audio.getSample (ch, i), step) << c.name << " " << ch << " " << i;
    }
}
