#include "orlune-render/FileChecks.h"
#include "orlune-render/Fail.h"

#include "FxChain/convolution/ImpulseResponseFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orlune
{

namespace
{
// The system's reason, in the lower case of the rest of a message.
juce::String systemReason (int error)
{
    const juce::String text (std::strerror (error));
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}

bool statFile (const juce::File& file, struct stat& st)
{
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &st) == 0;
}

juce::String kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a regular file";
}

// Reads a file through a descriptor opened without blocking: opening a FIFO
// by name with the framework's stream would wait for a writer forever.
class DescriptorInputStream : public juce::InputStream
{
public:
    DescriptorInputStream (int fdIn, juce::int64 lengthIn) : fd (fdIn), length (lengthIn) {}
    ~DescriptorInputStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*> (destBuffer);
        int done = 0;
        while (done < maxBytesToRead)
        {
            const auto got = ::read (fd, dest + done, (size_t) (maxBytesToRead - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    int fd;
    juce::int64 length, position = 0;

    JUCE_DECLARE_NON_COPYABLE (DescriptorInputStream)
};

juce::String formatKind (const juce::String& formatName)
{
    return formatName.upToFirstOccurrenceOf (" ", false, false);
}

juce::uint32 le32 (const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}
juce::uint16 le16 (const juce::uint8* p)
{
    return juce::ByteOrder::littleEndianShort (p);
}

// Why no reader took a WAV file, from its format chunk.
juce::String whyWavIsUnreadable (const juce::uint8* d, size_t n)
{
    size_t pos = 12;
    while (pos + 8 <= n)
    {
        const auto size = (size_t) le32 (d + pos + 4);
        if (std::memcmp (d + pos, "fmt ", 4) == 0)
        {
            if (size < 16 || pos + 8 + 16 > n)
                return "damaged WAV header (format chunk too short)";
            const auto* f = d + pos + 8;
            auto tag = le16 (f);
            const auto channels = le16 (f + 2);
            const auto rate = le32 (f + 4);
            const auto bits = le16 (f + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID begins with the plain tag.
            if (tag == 0xfffe && size >= 40 && pos + 8 + 26 <= n)
                tag = le16 (f + 24);
            if (channels == 0 || rate == 0)
                return "damaged WAV header (no channels or no sample rate)";
            const juce::String expected = " (8, 16, 24 or 32-bit integer or 32-bit float expected)";
            if (tag == 3 && bits != 32)
                return "unsupported sample format: " + juce::String (bits) + "-bit float WAV" + expected;
            if (tag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return "unsupported sample format: " + juce::String (bits) + "-bit integer WAV" + expected;
            if (tag != 1 && tag != 3)
                return "unsupported sample format: WAV format tag 0x" + juce::String::toHexString ((int) tag) +
                       expected;
            return "damaged WAV file (its format is supported, its audio data is not readable)";
        }
        pos += 8 + size + (size & 1);
    }
    return "damaged WAV file (no format chunk)";
}

// Why no reader took the file, from its first bytes.
juce::String whyUnreadable (const juce::MemoryBlock& head)
{
    const auto* d = static_cast<const juce::uint8*> (head.getData());
    const auto n = head.getSize();
    const auto is = [&] (size_t at, const char* tag) { return n >= at + 4 && std::memcmp (d + at, tag, 4) == 0; };

    if (n == 0)
        return "the file is empty";
    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return whyWavIsUnreadable (d, n);
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return "unsupported sample format or damaged AIFF file";
    if (is (0, "fLaC"))
        return "damaged FLAC file";
    return "not an audio file (WAV, AIFF or FLAC expected)";
}

// The folder's own state, by the system's reason: a path too long for the
// system is no missing folder.
void checkFolderExists (const juce::File& dir)
{
    const auto path = dir.getFullPathName();
    struct stat st
    {
    };
    if (::stat (path.toRawUTF8(), &st) != 0)
    {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            fail ("no such folder: " + path);
        if (error == ENAMETOOLONG)
            fail ("the folder's path is too long for the system (" + juce::String ((int) path.getNumBytesAsUTF8()) +
                  " bytes, or a name in it over " + juce::String (NAME_MAX) + "): " + path);
        fail ("cannot reach the folder " + path + ": " + systemReason (error));
    }
    if (!S_ISDIR (st.st_mode))
        fail ("not a folder: " + path);
}
} // namespace

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    const bool aExists = statFile (a, sa), bExists = statFile (b, sb);
    if (aExists && bExists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (aExists || bExists)
        return false;
    // Neither exists yet: one file once written if the names agree in one folder.
    if (a.getFileName() != b.getFileName())
        return false;
    const auto pa = a.getParentDirectory(), pb = b.getParentDirectory();
    if (pa == a || pb == b)
        return pa == pb;
    return isSameFile (pa, pb);
}

juce::String fileIdentity (const juce::File& file)
{
    struct stat st
    {
    };
    if (!statFile (file, st))
        return {};
    return juce::String ((juce::uint64) st.st_dev) + ":" + juce::String ((juce::uint64) st.st_ino);
}

void checkWritableTarget (const juce::File& file, const juce::String& what)
{
    // Checked here, before a render: the system would refuse the name only
    // when the file is written.
    const auto path = file.getFullPathName();
    const auto pathBytes = (long) path.getNumBytesAsUTF8();
    if (pathBytes >= PATH_MAX)
        fail ("the " + what + "'s path is too long (" + juce::String (pathBytes) + " bytes; the system takes at most " +
              juce::String (PATH_MAX - 1) + "): " + path);
    const auto dir = file.getParentDirectory();
    checkFolderExists (dir);
    const auto nameBytes = (long) file.getFileName().getNumBytesAsUTF8();
    auto nameMax = ::pathconf (dir.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    if (nameBytes > nameMax)
        fail ("the " + what + "'s name is too long (" + juce::String (nameBytes) + " bytes; the folder takes at most " +
              juce::String ((int) nameMax) + "): " + path);
    if (file.isDirectory())
        fail (what + " is a folder: " + file.getFullPathName());

    struct stat st
    {
    };
    if (statFile (file, st))
    {
        // The file is replaced by renaming a finished one over it: a FIFO or a
        // device would silently become a regular file.
        if (!S_ISREG (st.st_mode))
            fail (what + " exists and is " + kindOf (st.st_mode) + ": " + file.getFullPathName());
        // A file without write permission was protected on purpose, also from
        // someone whose rights would let the rename go through.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0)
            fail (what + " is read-only: " + file.getFullPathName());
    }
    checkWritableFolder (dir);

    // A symbolic link is written through: the file it names is replaced, in
    // that file's folder.
    if (::lstat (path.toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode))
        if (char* real = ::realpath (path.toRawUTF8(), nullptr))
        {
            const juce::File linked (juce::String::fromUTF8 (real));
            std::free (real);
            checkWritableFolder (linked.getParentDirectory());
        }
}

void checkWritableFolder (const juce::File& dir)
{
    checkFolderExists (dir);
    if (::access (dir.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        fail ("cannot write into " + dir.getFullPathName() + ": " + systemReason (errno));
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        if (error == ENOENT)
            fail ("no such file: " + path);
        fail ("cannot open " + path + ": " + systemReason (error));
    }
    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
        const auto kind = kindOf (st.st_mode);
        ::close (fd);
        fail ("not a regular file: " + path + " (" + kind + ")");
    }
    return std::make_unique<DescriptorInputStream> (fd, (juce::int64) st.st_size);
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    auto stream = openRegularFile (file);
    juce::MemoryBlock head;
    stream->readIntoMemoryBlock (head, 1 << 16);
    if (!stream->setPosition (0))
        fail ("cannot read " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By content, not by extension: a FLAC file named .wav is still FLAC.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        fail ("cannot read audio from " + file.getFullPathName() + ": " + whyUnreadable (head));

    // The framework's WAV and AIFF readers open other sample sizes (a 12-bit
    // WAV, say) but then deliver no samples, which would render silence.
    const auto kind = formatKind (reader->getFormatName());
    const auto bits = reader->bitsPerSample;
    if ((kind == "WAV" || kind == "AIFF") && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        fail ("cannot read audio from " + file.getFullPathName() + ": unsupported sample format: " +
              juce::String (bits) + "-bit " + kind + " (8, 16, 24 or 32-bit expected)");
    // A header may claim far more than the file holds; believed, a 4 KB file
    // would take gigabytes and render minutes of silence.
    if (reader->lengthInSamples > pv::framesTheFileCanHold (*reader, file.getSize()))
        fail ("truncated audio file: " + file.getFullPathName() + " holds less audio than its header says");
    return reader;
}

juce::String formatMismatchNote (const juce::File& file, const juce::AudioFormatReader& reader)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto* named = formats.findFormatForFileExtension (file.getFileExtension());
    if (named == nullptr || named->getFormatName() == reader.getFormatName())
        return {};
    const auto held = formatKind (reader.getFormatName());
    return "holds " + held + " audio, not " + formatKind (named->getFormatName()) + "; read as " + held;
}

} // namespace orlune
