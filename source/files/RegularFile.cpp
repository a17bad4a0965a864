/*
 * Opens a path through POSIX calls if it leads to a regular file, and serves it as a JUCE input
 * stream bounded by the size found at opening. The stream owns the descriptor that open hands it
 * and closes it when destroyed. readRegularFile uses such a stream to load a whole file under a
 * size limit.
 */
#include "files/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv
{

namespace
{
juce::String reasonFor (int error)
{
    switch (error)
    {
        case ENOENT:
        case ENOTDIR: return "no such file";
        case EACCES:
        case EPERM: return "permission denied";
        case EISDIR: return "a folder, not a file";
        default: return juce::String (std::strerror (error)).toLowerCase();
    }
}

// Lets callers pass nullptr when they don't want the reason.
void tell (juce::String* whyNot, const juce::String& reason)
{
    if (whyNot != nullptr)
        *whyNot = reason;
}
} // namespace

RegularFileStream::~RegularFileStream()
{
    ::close (fd);
}

std::unique_ptr<RegularFileStream> RegularFileStream::open (const juce::File& file, juce::String* whyNot)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        tell (whyNot, "no file");
        return nullptr;
    }

    // Judged by name first, so a device is not even opened (opening some has
    // effects of its own), then again on what was opened.
    struct stat st;
    if (::stat (path.toRawUTF8(), &st) != 0)
    {
        tell (whyNot, reasonFor (errno));
        return nullptr;
    }
    if (!S_ISREG (st.st_mode))
    {
        tell (whyNot, S_ISDIR (st.st_mode) ? "a folder, not a file" : "not a regular file");
        return nullptr;
    }

    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        tell (whyNot, reasonFor (errno));
        return nullptr;
    }
    // Refills st from the descriptor, so the size given to the stream belongs to the file actually
    // opened.
    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
        ::close (fd);
        tell (whyNot, "not a regular file");
        return nullptr;
    }
    return std::unique_ptr<RegularFileStream> (new RegularFileStream (fd, (juce::int64) st.st_size));
}

int RegularFileStream::read (void* destBuffer, int maxBytesToRead)
{
    // A negative count reads nothing, and a read stops at the recorded length: at position 90 of
    // 100, asking for 50 gives 10.
    const auto wanted = juce::jmin ((juce::int64) juce::jmax (0, maxBytesToRead), length - position);
    auto* out = static_cast<char*> (destBuffer);
    juce::int64 done = 0;
    while (done < wanted)
    {
        // pread takes its own offset, so position is the one place the stream's progress is kept.
        // It may return less than asked, hence the loop.
        const auto n = ::pread (fd, out + done, (size_t) (wanted - done), (off_t) (position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // an error, or the file shrank meanwhile
        done += n;
    }
    position += done;
    return (int) done;
}

bool RegularFileStream::setPosition (juce::int64 newPosition)
{
    // A target outside the file is moved to the nearest end and still counts as success.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes, juce::String* whyNot)
{
    const auto stream = RegularFileStream::open (file, whyNot);
    if (stream == nullptr)
        return std::nullopt;
    const auto size = stream->getTotalLength();
    if (size > (juce::int64) maxBytes)
    {
        tell (whyNot, "too large");
        return std::nullopt;
    }
    juce::MemoryBlock bytes ((size_t) size);
    // An empty file gives an empty block, not a failure. A short read is refused, so a file that
    // shrank is not returned in part.
    if (size > 0 && stream->read (bytes.getData(), (int) size) != (int) size)
    {
        tell (whyNot, "cannot be read");
        return std::nullopt;
    }
    return bytes;
}

} // namespace pv
