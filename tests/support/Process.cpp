/*
 * Runs shell command lines for the tests and quotes the words that go into them. A command that
 * fails to start, or is killed, keeps the exit code -1.
 */
#include "support/Process.h"

namespace orlune::test
{

ProcessResult runCommand (const juce::String& commandLine, int timeoutMs)
{
    ProcessResult r;
    juce::ChildProcess child;
    const juce::StringArray args { "/bin/sh", "-c", commandLine + " 2>&1" };
    if (!child.start (args))
        return r;
    r.output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        r.output << "\n(timed out)";
        return r;
    }
    r.exitCode = (int) child.getExitCode();
    return r;
}

bool programExists (const juce::String& name)
{
    return runCommand ("command -v " + shellQuote (name) + " >/dev/null", 10000).exitCode == 0;
}

juce::String shellQuote (const juce::String& s)
{
    // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s', one word to the
    // shell.
    return "'" + s.replace ("'", "'\\''") + "'";
}

} // namespace orlune::test
