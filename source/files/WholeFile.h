#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace pv
{

// A file written whole or not at all: the bytes go to a hidden temporary file
// in the target's folder, and only once every byte is known to be on the disk
// is that file renamed over the target, in one step. Until then, and whenever
// anything falls short, the target stays as it was.
//
// The framework's FileOutputStream takes a write that stored fewer bytes than
// asked (a disk with a few pages left) for a success, and its moveFileTo
// deletes the target before renaming, so a process killed in between leaves
// no file at all; neither happens here.
//
// The temporary's name is short and of fixed length (".orlune-XXXXXXXX.part"),
// so any name the folder takes can be written, and the folder is reached
// through a descriptor, so only the target's own name must fit the system's
// limits. An existing target keeps its permissions; a symbolic link is
// followed and the file it points to replaced.
class WholeFile : public juce::OutputStream
{
public:
    explicit WholeFile (const juce::File& target);
    ~WholeFile() override; // removes the temporary unless commit() succeeded

    // False when no temporary could be made; whyNot() says why.
    bool openedOk() const noexcept { return fd >= 0; }

    // Writes what is buffered, checks that the file holds every byte written,
    // makes it durable (fsync) and renames it over the target. False, with the
    // reason in whyNot(), when any of it failed: the target is untouched then
    // and the temporary gone.
    bool commit();

    // A short reason in the lower case of a message: "the disk is full (wrote
    // 4096 of 4285 bytes)", "permission denied", ...
    const juce::String& whyNot() const noexcept { return reason; }

    void flush() override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t size) override;

private:
    bool writeOut();
    void fail (const juce::String& why);
    void discard();

    int dirFd = -1, fd = -1;
    juce::String name, tempName, reason;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0, bufferStart = 0, length = 0;
    bool failed = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (WholeFile)
};

// The bytes as the whole of `target`, or false with the reason in `whyNot`
// and the target as it was.
bool writeWholeFile (const juce::File& target, const void* data, size_t size, juce::String* whyNot = nullptr);

// Removes every temporary file that a WholeFile in this process has not yet
// renamed or removed, and from then on holds back every other WholeFile from
// making or finishing one: for a program about to end on a signal. Not for a
// signal handler (it takes a lock); call it from a thread that waits for the
// signal (sigwait).
void removeUnfinishedFilesForGood();

// The call through which every WholeFile hands bytes to the system, with
// pwrite's arguments and results; ::pwrite unless a test puts another in place
// to play a disk that fills up (take fewer bytes than offered, or return -1
// with errno ENOSPC). Returns the call it replaced; nullptr restores ::pwrite.
// [set while no writer runs]
using WriteCall = ssize_t (*) (int fd, const void* data, size_t size, off_t offset);
WriteCall replaceWriteCall (WriteCall call) noexcept;

} // namespace pv
