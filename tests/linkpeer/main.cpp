// orlune-linkpeer: another process on the link, for the link tests.
//
//   orlune-linkpeer member FOLDER NAME PERIOD_MS STOP_FILE LOCK
//       Joins the link file in FOLDER as NAME at once, updating under the
//       machine-wide lock LOCK every PERIOD_MS (0: back to back) until
//       STOP_FILE exists, then prints its last status line, removes its entry
//       and exits.
//   orlune-linkpeer hold STOP_FILE LOCK
//       Takes the machine-wide lock LOCK, creates STOP_FILE.held and keeps the
//       lock until STOP_FILE exists.
#include "link/AnvexLink.h"

#include <cstdio>

namespace
{
int member (const juce::StringArray& args)
{
    const juce::File folder (args[2]);
    const int period = args[4].getIntValue();
    const juce::File stop (args[5]);

    juce::String status;
    {
        pv::AnvexLink link (args[3], folder, args[6]);
        link.update (false);
        while (!stop.exists())
        {
            if (period > 0)
                juce::Thread::sleep (period);
            link.update (false);
        }
        status = link.statusText();
    }
    std::printf ("%s\n", status.toRawUTF8());
    return 0;
}

int hold (const juce::StringArray& args)
{
    const juce::File stop (args[2]);
    juce::InterProcessLock lock (args[3]);
    if (!lock.enter (-1))
        return 1;
    stop.getSiblingFile (stop.getFileName() + ".held").create();
    while (!stop.exists())
        juce::Thread::sleep (5);
    lock.exit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the link's timer wants a message manager
    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() == 7 && args[1] == "member")
        return member (args);
    if (args.size() == 4 && args[1] == "hold")
        return hold (args);
    std::fprintf (stderr, "usage: orlune-linkpeer member FOLDER NAME PERIOD_MS STOP_FILE LOCK | hold STOP_FILE LOCK\n");
    return 2;
}
