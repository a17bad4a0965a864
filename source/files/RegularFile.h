#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace pv
{

// A file that someone else named (a chain file, the shared link file, an
// impulse response, a render's input), opened for reading only when it is a
// regular file. The check is made on the opened file, so a name that is
// swapped for a pipe or a device between the check and the open cannot slip
// through, and the open itself never waits: a FIFO opened for reading blocks
// until a writer comes, unless it is opened non-blocking. A symlink is
// followed and judged by what it points to.
//
// The stream reads at most the size the file had when it was opened, so a file
// that keeps growing while it is read cannot stall the reader.
class RegularFileStream : public juce::InputStream
{
public:
    ~RegularFileStream() override;

    // The opened file, or nullptr with a short reason in `whyNot`
    // ("no such file", "not a regular file", "permission denied", ...).
    static std::unique_ptr<RegularFileStream> open (const juce::File& file, juce::String* whyNot = nullptr);

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}

    int fd;
    juce::int64 length;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
};

// The whole of a regular file of at most maxBytes, or nothing (a larger file
// is refused by its size before anything is read).
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes,
                                                  juce::String* whyNot = nullptr);

} // namespace pv
