/*
 * Makes uniquely named temp folders that are deleted with their owner, and points the link's
 * environment variable at one for as long as a ScopedLinkFolder lives.
 */
#include "support/LinkFolder.h"

#include "link/AnvexLink.h"

#include <cstdlib>

namespace orlune::test
{

namespace
{
juce::File makeScratch()
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("orlune-test-" + juce::Uuid().toString().substring (0, 12));
    f.createDirectory();
    return f;
}

void setVariable (const char* name, const juce::String* value)
{
#if JUCE_WINDOWS
    _putenv_s (name, value != nullptr ? value->toRawUTF8() : "");
#else
    if (value != nullptr)
        setenv (name, value->toRawUTF8(), 1);
    else
        unsetenv (name);
#endif
}
} // namespace

ScratchFolder::ScratchFolder() : folder (makeScratch()) {}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

ScopedLinkFolder::ScopedLinkFolder() : hadPrevious (std::getenv (pv::AnvexLink::folderVariable) != nullptr)
{
    // Copied at once, as the pointer from getenv may not survive the setenv below.
    if (hadPrevious)
        previous = std::getenv (pv::AnvexLink::folderVariable);
    const auto path = scratch.folder.getFullPathName();
    setVariable (pv::AnvexLink::folderVariable, &path);
}

// Runs before the scratch member is destroyed, so the variable stops naming the folder before it
// is deleted.
ScopedLinkFolder::~ScopedLinkFolder()
{
    setVariable (pv::AnvexLink::folderVariable, hadPrevious ? &previous : nullptr);
}

} // namespace orlune::test
