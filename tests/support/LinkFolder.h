#pragma once

#include <juce_core/juce_core.h>

namespace orlune::test
{

// A fresh, empty folder in the temp directory, deleted with its contents when
// the object goes.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File folder;
};

// Points every link built in this process from now on, and in every process it
// starts, at a scratch folder (through ORLUNE_LINK_DIR), so tests never read or
// write the user's own link file. Restores the previous setting when it goes.
class ScopedLinkFolder
{
public:
    ScopedLinkFolder();
    ~ScopedLinkFolder();
    ScopedLinkFolder (const ScopedLinkFolder&) = delete;
    ScopedLinkFolder& operator= (const ScopedLinkFolder&) = delete;

    juce::File folder() const { return scratch.folder; }

private:
    ScratchFolder scratch;
    juce::String previous;
    bool hadPrevious;
};

} // namespace orlune::test
