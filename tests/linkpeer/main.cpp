// orlune-linkpeer: another process on the link, for the link tests.
//
//   orlune-linkpeer member FOLDER NAME PERIOD_MS STOP_FILE LOCK
//       Joins the link file in FOLDER as NAME at once, updating under the
//       lock LOCK every PERIOD_MS (0: back to back) until STOP_FILE exists,
//       then prints its last status line, leaves and exits.
//   orlune-linkpeer hold STOP_FILE LOCK_FILE
//       Takes the lock of LOCK_FILE as it is (whoever owns it, whatever its
//       mode; made 0600 when missing), creates STOP_FILE.held and keeps the
//       lock until STOP_FILE exists.
//   orlune-linkpeer hold-named STOP_FILE NAME
//       The same with the framework's machine-wide lock NAME.
#include "link/AnvexLink.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
        // The last line comes from a read made now: an update skips while
        // another process holds the lock, and on a busy machine the last one
        // that went through can be older than the test's own view.
        for (int tries = 0; !link.update (false) && tries < 400; ++tries)
            juce::Thread::sleep (5);
        status = link.statusText();
    }
    std::printf ("%s\n", status.toRawUTF8());
    return 0;
}

void holdUntil (const juce::File& stop)
{
    stop.getSiblingFile (stop.getFileName() + ".held").create();
    while (!stop.exists())
        juce::Thread::sleep (5);
}

int hold (const juce::StringArray& args)
{
    const int fd = ::open (args[3].toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock (fd, LOCK_EX) != 0)
        return 1;
    holdUntil (juce::File (args[2]));
    ::close (fd);
    return 0;
}

int holdNamed (const juce::StringArray& args)
{
    juce::InterProcessLock lock (args[3]);
    if (!lock.enter (-1))
        return 1;
    holdUntil (juce::File (args[2]));
    lock.exit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() == 7 && args[1] == "member")
        return member (args);
    if (args.size() == 4 && args[1] == "hold")
        return hold (args);
    if (args.size() == 4 && args[1] == "hold-named")
        return holdNamed (args);
    std::fprintf (stderr, "usage: orlune-linkpeer member FOLDER NAME PERIOD_MS STOP_FILE LOCK"
                          " | hold STOP_FILE LOCK_FILE | hold-named STOP_FILE NAME\n");
    return 2;
}
