#include "link/LinkFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::linkfile
{

namespace
{
constexpr const char* temporaryMark = "_temp";
constexpr juce::int64 orphanAfterMs = 2000;
constexpr juce::int64 abandonedAfterMs = 60000;

int openNoFollow (const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open (path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Only a regular file of this user that nobody else may open keeps the lock
// to this user alone.
bool isOwnPrivateFile (int fd)
{
    struct stat st;
    return ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool processIsGone (int pid)
{
    return pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}

// The pid in "<stem>_temp-<pid>-<n>.xml", or 0 for any other name.
int writerOf (const juce::String& name, const juce::String& prefix)
{
    const auto rest = name.substring (prefix.length()).upToLastOccurrenceOf (".", false, false);
    if (!rest.startsWithChar ('-'))
        return 0;
    const auto pid = rest.substring (1).upToFirstOccurrenceOf ("-", false, false);
    return pid.containsOnly ("0123456789") && pid.length() < 10 ? pid.getIntValue() : 0;
}
} // namespace

Lock::Lock (const juce::File& lockFile)
{
    const auto path = lockFile.getFullPathName().toStdString();
    // A second try after replacing a lock file that is not the user's own
    // (another user's, one others may open, a link to elsewhere). Removing it
    // needs only the folder, which is the user's; whoever holds the old file
    // then holds nothing that matters.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
    {
        fd = openNoFollow (path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0 && !isOwnPrivateFile (fd))
        {
            ::close (fd);
            fd = -1;
        }
        if (fd < 0 && (attempt > 0 || ::unlink (path.c_str()) != 0))
            return;
    }
    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        current = State::held;
    else
    {
        current = errno == EWOULDBLOCK ? State::busy : State::unavailable;
        ::close (fd);
        fd = -1;
    }
}

Lock::~Lock()
{
    // Closing the only descriptor of this open file releases the lock.
    if (fd >= 0)
        ::close (fd);
}

juce::File temporaryFor (const juce::File& target)
{
    static std::atomic<unsigned> serial { 0 };
    return target.getSiblingFile (target.getFileNameWithoutExtension() + temporaryMark + "-" +
                                  juce::String ((int) ::getpid()) + "-" + juce::String (++serial) +
                                  target.getFileExtension());
}

bool replaceWhole (const juce::File& target, const void* data, size_t size, const WriteCall& write)
{
    const auto temp = temporaryFor (target);
    const auto tempPath = temp.getFullPathName().toStdString();
    const int fd = openNoFollow (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return false;

    // write(2) may put fewer bytes than asked (a disk with a few blocks left
    // does), and only the next call says why.
    size_t done = 0;
    while (done < size)
    {
        const auto* from = static_cast<const char*> (data) + done;
        const auto n = write ? write (fd, from, size - done) : ::write (fd, from, size - done);
        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    bool whole = done == size;
    whole = (::close (fd) == 0) && whole;
    whole = whole && ::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (!whole)
        ::unlink (tempPath.c_str());
    return whole;
}

juce::Array<juce::File> staleTemporaries (const juce::File& target)
{
    const auto prefix = target.getFileNameWithoutExtension() + temporaryMark;
    const auto now = juce::Time::getCurrentTime();
    juce::Array<juce::File> stale;
    for (const auto& entry : juce::RangedDirectoryIterator (
             target.getParentDirectory(), false, prefix + "*" + target.getFileExtension(), juce::File::findFiles))
    {
        const auto age = (now - entry.getModificationTime()).inMilliseconds();
        const int pid = writerOf (entry.getFile().getFileName(), prefix);
        // A temporary of this very process is only ever left behind by an
        // earlier process of the same number: ours are gone once written.
        const bool orphan = pid != 0 && (pid == (int) ::getpid() || processIsGone (pid));
        if (age >= abandonedAfterMs || (orphan && age >= orphanAfterMs))
            stale.add (entry.getFile());
    }
    return stale;
}

void removeStaleTemporaries (const juce::File& target)
{
    for (const auto& f : staleTemporaries (target))
        f.deleteFile();
}

} // namespace pv::linkfile
