#pragma once

#include <juce_core/juce_core.h>

namespace orlune::test
{

struct ProcessResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs a command line through the shell and collects what it printed.
ProcessResult runCommand (const juce::String& commandLine, int timeoutMs = 120000);

bool programExists (const juce::String& name);

juce::String shellQuote (const juce::String& s);

} // namespace orlune::test
