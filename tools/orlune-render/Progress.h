#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace orlune
{

// A progress bar on stderr, only for a terminal and only once a job has run
// for more than a moment. Lines printed meanwhile call clear() first, so the
// bar never sits inside them. [one thread]
class Progress
{
public:
    Progress() : enabled (isatty (STDERR_FILENO) != 0), started (juce::Time::getMillisecondCounterHiRes()) {}
    ~Progress() { clear(); }

    void update (double fraction, const juce::String& label = "rendering")
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (!enabled || now - started < 400.0 || now - last < 100.0)
            return;
        last = now;
        shown = true;
        const int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::fprintf (stderr, "\r%s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r%78s\r", "");
        shown = false;
    }

private:
    bool enabled, shown = false;
    double started, last = 0.0;
};

} // namespace orlune
