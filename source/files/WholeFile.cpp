/*
 * Writes a file through a temporary in the target's folder and renames it over the target once the
 * data is complete and synced, so the target's old content stays until then. The constructor makes
 * the temporary, write and setPosition work through a buffer that writeOut empties, and commit
 * finishes the job. Destruction without a commit removes the temporary. The first failure sticks:
 * later writes and the commit return false. All writers share one locked list of temporaries,
 * which removeUnfinishedFilesForGood empties and closes.
 */
#include "files/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pv
{

namespace
{
ssize_t systemWrite (int fd, const void* data, size_t size, off_t offset)
{
    return ::pwrite (fd, data, size, offset);
}

// Atomic, so the call can be swapped while other threads write; writeOut loads it once per run.
std::atomic<WriteCall> writeCall { &systemWrite };

constexpr size_t bufferSize = 1 << 16;

juce::String reasonFor (int error)
{
    switch (error)
    {
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is used up";
        case EFBIG: return "the file is larger than the file system takes";
        case ENOENT:
        case ENOTDIR: return "no such folder";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the file system is read-only";
        case ENAMETOOLONG: return "the name is longer than the system allows";
        case EISDIR: return "a folder, not a file";
        default:
        {
            const juce::String text (std::strerror (error));
            return text.substring (0, 1).toLowerCase() + text.substring (1);
        }
    }
}

// Every temporary not yet renamed or removed, so that a program ending on a
// signal can remove them; once closed, no temporary is made or finished.
struct Unfinished
{
    // Guards both files and closed. forget doesn't take it, so its callers must hold it.
    std::mutex lock;
    std::vector<std::pair<int, std::string>> files; // folder descriptor, temporary's name
    bool closed = false;

    static Unfinished& get()
    {
        static Unfinished u;
        return u;
    }

    // False means the entry is already gone, as after removeUnfinishedFilesForGood, and the name
    // must then be left alone.
    bool forget (int dirFd, const std::string& temp)
    {
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it->first == dirFd && it->second == temp)
            {
                files.erase (it);
                return true;
            }
        return false;
    }
};

juce::String hexName()
{
    static std::atomic<juce::uint32> counter { 0 };
    juce::Random random;
    // Mixes process id and a counter into the random bits to make clashes between processes and
    // threads unlikely; the constructor retries on those that remain. Bits of 0x1a2b become
    // "00001a2b".
    const auto bits = (juce::uint32) random.nextInt() ^ (juce::uint32)::getpid() * 2654435761u ^ counter++ * 40503u;
    return ".orlune-" + juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', 8).substring (0, 8) + ".part";
}
} // namespace

WriteCall replaceWriteCall (WriteCall call) noexcept
{
    // Returns the previous call so that it can be put back; nullptr restores the system's.
    return writeCall.exchange (call != nullptr ? call : &systemWrite);
}

WholeFile::WholeFile (const juce::File& target)
{
    auto path = target.getFullPathName();
    struct stat st
    {
    };
    // Follows a symlink to its file, because a rename over the link would replace the link itself.
    if (::lstat (path.toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode))
        if (char* real = ::realpath (path.toRawUTF8(), nullptr))
        {
            path = juce::String::fromUTF8 (real);
            std::free (real);
        }

    const juce::File file (path);
    name = file.getFileName();
    if (name.isEmpty())
    {
        fail ("no file name");
        return;
    }
    // The folder stays open for the object's life: creating, renaming and removing all go through
    // this descriptor, so they reach the same folder even if its path changes meanwhile.
    dirFd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
    {
        fail (reasonFor (errno));
        return;
    }
    // Checked now because the temporary's shorter name could succeed and the long one fail only at
    // the rename, after all the data was written. A result of 0 or less gives no limit to check.
    const auto nameMax = ::fpathconf (dirFd, _PC_NAME_MAX);
    if (nameMax > 0 && (long) name.getNumBytesAsUTF8() > nameMax)
    {
        fail ("the name is longer than the folder takes (" + juce::String ((int) name.getNumBytesAsUTF8()) +
              " bytes, at most " + juce::String ((int) nameMax) + ")");
        return;
    }

    mode_t mode = 0666;
    bool keepMode = false;
    if (::fstatat (dirFd, name.toRawUTF8(), &st, 0) == 0)
    {
        if (S_ISDIR (st.st_mode))
        {
            fail ("a folder, not a file");
            return;
        }
        // Keeps the permission bits of the file being replaced. With 0664 and a umask of 022,
        // openat creates 0644 and the fchmod below brings back 0664.
        mode = st.st_mode & 07777;
        keepMode = true;
    }

    auto& unfinished = Unfinished::get();
    // Held from creating the temporary until it is listed, so a removal can't run in between and
    // miss it.
    const std::lock_guard<std::mutex> hold (unfinished.lock);
    if (unfinished.closed)
    {
        fail ("interrupted");
        return;
    }
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        tempName = hexName();
        fd = ::openat (dirFd, tempName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name already taken is worth another try; other errors leave the loop with errno
        // intact for the reason below.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        fail (reasonFor (errno));
        return;
    }
    unfinished.files.emplace_back (dirFd, tempName.toStdString());
    if (keepMode)
        ::fchmod (fd, mode); // the creation mode went through the umask
    buffer.malloc (bufferSize);
}

WholeFile::~WholeFile()
{
    // discard comes before the folder is closed, as it needs dirFd both to find the entry and to
    // remove the file.
    if (!committed)
        discard();
    if (dirFd >= 0)
        ::close (dirFd);
}

void WholeFile::fail (const juce::String& why)
{
    // Keeps the first reason, since later failures may just follow from it.
    if (!failed)
        reason = why;
    failed = true;
}

// May run twice, from commit and again from the destructor: fd and tempName are reset, so the
// second run does nothing.
void WholeFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (tempName.isEmpty())
        return;
    auto& unfinished = Unfinished::get();
    const std::lock_guard<std::mutex> hold (unfinished.lock);
    // Only a name still ours: once removed for good, another may hold it.
    if (unfinished.forget (dirFd, tempName.toStdString()))
        ::unlinkat (dirFd, tempName.toRawUTF8(), 0);
    tempName = {};
}

bool WholeFile::writeOut()
{
    if (failed || fd < 0)
    {
        buffered = 0;
        return false;
    }
    const auto call = writeCall.load();
    size_t done = 0;
    while (done < buffered)
    {
        // A call may take part of the data: with 100 bytes buffered for offset 4096 and 60 taken,
        // the next call writes 40 at 4156.
        const auto n = call (fd, buffer.get() + done, buffered - done, (off_t) (bufferStart + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // No progress is a full disk too: some file systems say so only
            // on the next call, and there would be none.
            fail (n < 0 ? reasonFor (errno) : reasonFor (ENOSPC));
            buffered = 0;
            return false;
        }
        done += (size_t) n;
        // Tracks the furthest end written, not a sum: after 1000 bytes, going back to rewrite the
        // first 44 leaves it at 1000.
        length = juce::jmax (length, bufferStart + (juce::int64) done);
    }
    bufferStart += (juce::int64) buffered;
    buffered = 0;
    return true;
}

bool WholeFile::write (const void* data, size_t size)
{
    if (failed || fd < 0)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        // A full buffer is written only when more data comes, so true means accepted, not on disk.
        // 70000 bytes into an empty buffer write out 65536 and leave 4464 waiting.
        if (buffered == bufferSize && !writeOut())
            return false;
        const auto n = juce::jmin (size, bufferSize - buffered);
        std::memcpy (buffer.get() + buffered, bytes, n);
        buffered += n;
        bytes += n;
        size -= n;
        position += (juce::int64) n;
    }
    return true;
}

void WholeFile::flush()
{
    writeOut();
}

bool WholeFile::setPosition (juce::int64 newPosition)
{
    // The buffer holds one unbroken run starting at bufferStart, so it must be emptied before that
    // start moves.
    if (!writeOut() && failed)
        return false;
    if (newPosition < 0)
        return false;
    position = bufferStart = newPosition;
    return true;
}

bool WholeFile::commit()
{
    if (committed)
        return true;
    // The order matters: remaining data, size check, fsync, close, then rename. Renaming before
    // the sync could leave the target's name on incomplete data after a crash.
    writeOut();
    struct stat st
    {
    };
    if (!failed && (::fstat (fd, &st) != 0 || (juce::int64) st.st_size != length))
        fail ("the file holds " + juce::String ((juce::int64) st.st_size) + " of its " + juce::String (length) +
              " bytes");
    if (!failed && ::fsync (fd) != 0)
        fail (reasonFor (errno));
    if (fd >= 0)
    {
        // close can report a late write error, so its result counts. An interrupted close is let
        // through, the data being synced already.
        const int closed = ::close (fd);
        fd = -1;
        if (closed != 0 && errno != EINTR)
            fail (reasonFor (errno));
    }
    if (failed)
    {
        discard();
        return false;
    }

    {
        auto& unfinished = Unfinished::get();
        // Covers the test of closed, the rename and the removal from the list as one step, so the
        // list can't be closed halfway.
        const std::lock_guard<std::mutex> hold (unfinished.lock);
        if (unfinished.closed)
            fail ("interrupted");
        // One rename over the target: it names the old file or the new one,
        // never none.
        else if (::renameat (dirFd, tempName.toRawUTF8(), dirFd, name.toRawUTF8()) != 0)
            fail (reasonFor (errno));
        else
        {
            unfinished.forget (dirFd, tempName.toStdString());
            tempName = {};
            committed = true;
        }
    }
    // Outside the block above on purpose: discard takes the same lock, and a std::mutex can't be
    // locked twice by one thread.
    if (!committed)
    {
        discard();
        return false;
    }
    ::fsync (dirFd); // the rename itself, on the disk
    return true;
}

bool writeWholeFile (const juce::File& target, const void* data, size_t size, juce::String* whyNot)
{
    WholeFile file (target);
    // Stops at the first step that fails; the destructor then removes the temporary and the target
    // keeps its old content.
    if (file.openedOk() && file.write (data, size) && file.commit())
        return true;
    if (whyNot != nullptr)
        *whyNot = file.whyNot();
    return false;
}

void removeUnfinishedFilesForGood()
{
    auto& unfinished = Unfinished::get();
    const std::lock_guard<std::mutex> hold (unfinished.lock);
    // Set under the lock, so a later constructor or commit fails with "interrupted". The
    // descriptors stay with their WholeFile objects, which still close them.
    unfinished.closed = true;
    for (const auto& [dirFd, temp] : unfinished.files)
        ::unlinkat (dirFd, temp.c_str(), 0);
    unfinished.files.clear();
}

} // namespace pv
