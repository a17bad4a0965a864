#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace orlune
{

// Ends the work with a one-line error: orlune-render's main prints the message
// and exits non-zero, leaving every existing output file as it was.
[[noreturn]] inline void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

} // namespace orlune
