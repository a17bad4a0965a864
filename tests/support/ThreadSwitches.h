#pragma once

// Every thread of this process as /proc tells it: its name, the kernel
// function it sleeps in, and its context switches so far (voluntary or not).
// Two readings a while apart tell which threads woke meanwhile. Plain C++,
// so hosts built without JUCE use it too.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace orlune::test
{

struct ThreadState
{
    std::string name, waitsIn;
    long long switches = 0;
};

// By thread id; ids rise in the order the threads started.
inline std::map<long, ThreadState> readThreads()
{
    std::map<long, ThreadState> out;
    DIR* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        return out;
    while (const dirent* e = readdir (dir))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string ("/proc/self/task/") + e->d_name;
        std::ifstream status (task + "/status");
        if (!status)
            continue; // the thread ended meanwhile
        ThreadState t;
        std::ifstream wchan (task + "/wchan");
        std::getline (wchan, t.waitsIn);
        std::string line;
        while (std::getline (status, line))
        {
            if (line.rfind ("Name:", 0) == 0)
            {
                const auto first = line.find_first_not_of (" \t", 5);
                t.name = first == std::string::npos ? std::string() : line.substr (first);
            }
            else if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 ||
                     line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                t.switches += std::atoll (line.substr (line.find (':') + 1).c_str());
        }
        out[std::atol (e->d_name)] = t;
    }
    closedir (dir);
    return out;
}

} // namespace orlune::test
