#include "orlune-render/Interrupt.h"

#include "files/WholeFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace orlune
{

namespace
{
std::atomic<bool> ending { false };
}

void endCleanlyOnInterrupt()
{
    static sigset_t signals;
    sigemptyset (&signals);
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, s);
    // Inherited by every thread started later, which is every other thread.
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    std::thread (
        []
        {
            int signal = 0;
            while (sigwait (&signals, &signal) != 0)
            {
            }
            ending = true;
            pv::removeUnfinishedFilesForGood();
            // What was said of the files already finished ("wrote ...") is
            // kept; stdio's own lock makes this safe beside the main thread.
            std::fflush (stdout);
            // A progress bar may stand on the line.
            const char* message =
                isatty (STDERR_FILENO) != 0 ? "\r\033[Korlune-render: interrupted\n" : "orlune-render: interrupted\n";
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, std::strlen (message));
            ::_exit (128 + signal);
        })
        .detach();
}

void holdIfInterrupted()
{
    if (!ending)
        return;
    // The signal's thread ends the process in a moment.
    for (;;)
        ::pause();
}

} // namespace orlune
