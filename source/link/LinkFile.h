#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>

namespace pv::linkfile
{

// The lock that serialises the family's read-modify-writes of the link file:
// a file of the user's own beside it, only its owner may open it (0600), held
// with flock(). It is tried, never waited for. A lock file that another user
// owns or that others may open is replaced first, so nobody else can hold the
// lock of this user's file; flock() also keeps apart two holders in one
// process, as each opens the file itself.
class Lock
{
public:
    enum class State
    {
        held,       // this object holds the lock until it goes
        busy,       // another holder has it
        unavailable // no lock file of the user's own can be had: go on unlocked
    };

    explicit Lock (const juce::File& lockFile);
    ~Lock();
    Lock (const Lock&) = delete;
    Lock& operator= (const Lock&) = delete;

    State state() const { return current; }

private:
    int fd = -1;
    State current = State::unavailable;
};

// As write(2): the call that puts bytes into a file. Tests pass one that runs
// out of room part-way, as a full disk does.
using WriteCall = std::function<ssize_t (int fd, const void* data, size_t size)>;

// Replaces `target` with `size` bytes whole or not at all: they go to a
// temporary beside it (see temporaryFor), are checked for their full length,
// closed (where network file systems report late errors) and renamed over the
// target in one step. Any shortfall removes the temporary and leaves the
// target untouched. No fsync: the file is rewritten twice a second and is
// rebuilt by every instance within half a second, so surviving a power cut
// matters less than not stalling the disk.
bool replaceWhole (const juce::File& target, const void* data, size_t size, const WriteCall& write = {});

// A fresh temporary's name for the target: "Link_temp-<pid>-<n>.xml" for
// "Link.xml", so that its writer can be told from the name.
juce::File temporaryFor (const juce::File& target);

// The temporaries beside the target that writers killed mid-write left
// behind: ours once their process is gone (and they are 2 s old, which no
// live write lasts), and any "Link_temp*.xml", including the framework's own
// names, once it is a minute old.
juce::Array<juce::File> staleTemporaries (const juce::File& target);
void removeStaleTemporaries (const juce::File& target);

} // namespace pv::linkfile
