// orlune-lifebench: what an LV2 plug-in costs around the audio, measured the
// way a session of many instances meets it, so that our LV2 and peer plug-ins
// are measured through one host (plain C++ on lilv, like orlune-peerbench).
//
// One process per plug-in, in this order:
//   1. one instance made, activated and given one block, then left idle (no
//      more run() calls): wake-ups per second of every thread but this one
//      over a window, the threads and the resident memory it added;
//   2. the same for N instances: wake-ups and CPU time of every thread but
//      this one, threads and memory per added instance;
//   3. all but the first destroyed; then, with the first alive, instances
//      made, activated and given their first block and destroyed again, one
//      at a time, each step timed on this thread;
//   4. the first instance's state saved through the LV2 state interface on
//      this thread (the host's), timed.
// With --memory-only the N instances are restored from a state (our rack
// with a response) or sent a file (a peer's patch:Set), run until their
// memory stops growing and checked to ring, and only the memory is reported.
//
// A wake-up is a context switch: a thread that sleeps in poll() or on a
// condition and is woken once counts one switch when it sleeps again. The
// counts come from /proc/self/task/*/status (voluntary and involuntary).
// The framework's own message thread runs as in any host, with or without a
// window: the JUCE LV2 wrapper starts it with the first instance.
//
// Prints one line per figure: label, figure, value (tab-separated), and for
// each thread that woke in a window ("thread1", "threadN") its wake-ups per
// second, its place in the order the threads started, its name and the
// kernel function it sleeps in.
#include "LilvHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char* const lilvhost::programName = "orlune-lifebench";

namespace
{
using lilvhost::fail;
using lilvhost::readFile;
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
}

void sleepSeconds (double s)
{
    std::this_thread::sleep_for (std::chrono::duration<double> (s));
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// ---------------------------------------------------------------- the process

long ownTid()
{
    return (long) syscall (SYS_gettid);
}

struct ThreadCounts
{
    std::string name;
    std::string waitsIn; // the kernel function it sleeps in
    long long switches = 0;
};

// Every thread of this process by id: its name and its context switches.
std::map<long, ThreadCounts> readThreads()
{
    std::map<long, ThreadCounts> out;
    DIR* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        fail ("cannot read /proc/self/task");
    while (const dirent* e = readdir (dir))
    {
        if (e->d_name[0] == '.')
            continue;
        const long tid = std::atol (e->d_name);
        std::ifstream status (std::string ("/proc/self/task/") + e->d_name + "/status");
        if (!status)
            continue; // gone meanwhile
        ThreadCounts c;
        std::ifstream wchan (std::string ("/proc/self/task/") + e->d_name + "/wchan");
        std::getline (wchan, c.waitsIn);
        std::string line;
        while (std::getline (status, line))
        {
            if (line.rfind ("Name:", 0) == 0)
            {
                c.name = line.substr (5);
                c.name.erase (0, c.name.find_first_not_of (" \t"));
            }
            else if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 ||
                     line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                c.switches += std::atoll (line.substr (line.find (':') + 1).c_str());
        }
        out[tid] = c;
    }
    closedir (dir);
    return out;
}

int threadCount()
{
    return (int) readThreads().size();
}

double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double cpuSeconds (int who)
{
    rusage u {};
    getrusage (who, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec * 1e-6 + (double) u.ru_stime.tv_sec +
           (double) u.ru_stime.tv_usec * 1e-6;
}

struct IdleFigures
{
    double wakeupsPerSecond = 0.0;
    double cpuPercent = 0.0;
    std::map<std::string, double> byThread; // wake-ups per second: "ordinal name (sleeps in)"
    int threadsEnded = 0;                   // threads that ended within the window
};

// This thread only sleeps meanwhile; it is left out of every figure.
IdleFigures measureIdle (double seconds)
{
    const long self = ownTid();
    const auto before = readThreads();
    const double cpu0 = cpuSeconds (RUSAGE_SELF), own0 = cpuSeconds (RUSAGE_THREAD);
    const auto t0 = Clock::now();
    sleepSeconds (seconds);
    const double wall = msSince (t0) * 1e-3;
    const double cpu1 = cpuSeconds (RUSAGE_SELF), own1 = cpuSeconds (RUSAGE_THREAD);
    const auto after = readThreads();

    IdleFigures f;
    long long total = 0;
    int ordinal = 0; // thread ids rise in the order the threads were started
    for (const auto& [tid, c] : after)
    {
        ++ordinal;
        if (tid == self)
            continue;
        const auto b = before.find (tid);
        const long long n = c.switches - (b != before.end() ? b->second.switches : 0);
        total += n;
        char key[32];
        std::snprintf (key, sizeof (key), "%02d ", ordinal);
        f.byThread[key + c.name + " (" + c.waitsIn + ")"] += (double) n / wall;
    }
    for (const auto& [tid, c] : before)
        if (after.find (tid) == after.end())
            ++f.threadsEnded;
    f.wakeupsPerSecond = (double) total / wall;
    f.cpuPercent = 100.0 * ((cpu1 - cpu0) - (own1 - own0)) / wall;
    return f;
}

// ---------------------------------------------------------------- options

struct Options : lilvhost::PluginOptions
{
    int instances = 50;
    double window = 3.0; // seconds per idle window
    double settle = 1.0; // seconds left to the instances before a window
    int repeats = 30;    // create/destroy cycles and state saves
    bool memoryOnly = false;
};

// One of this program's own arguments; false for one it does not know.
bool parseOwnArg (Options& o, const std::string& a, const lilvhost::NextValue& need)
{
    if (a == "--instances")
        o.instances = std::stoi (need());
    else if (a == "--window")
        o.window = std::stod (need());
    else if (a == "--settle")
        o.settle = std::stod (need());
    else if (a == "--repeats")
        o.repeats = std::stoi (need());
    else if (a == "--memory-only")
        o.memoryOnly = true;
    else
        return false;
    return true;
}

const char* const usage = "usage: orlune-lifebench --uri URI [--label name] [--set sym=value]... "
                          "[--patch-path prop=path]...\n"
                          "         [--state base64file] [--instances N] [--window S] [--settle S] [--repeats N] "
                          "[--memory-only]\n";

Options parseArgs (int argc, char** argv)
{
    auto o = lilvhost::parseCommandLine<Options> (argc, argv, usage, parseOwnArg);
    if (o.uri.empty())
        fail ("--uri is required");
    if (o.instances < 2 || o.repeats < 1 || o.window <= 0.0 || o.settle < 0.0)
        fail ("bad instances, repeats, window or settle");
    if (o.label.empty())
        o.label = o.uri;
    return o;
}

// ---------------------------------------------------------------- LV2 host

int logPrintf (LV2_Log_Handle, LV2_URID, const char*, ...)
{
    return 0;
}

int logVPrintf (LV2_Log_Handle, LV2_URID, const char*, va_list)
{
    return 0;
}

// Jobs a plug-in schedules from run() are done on this thread right after
// it; a real host does them on a worker thread, and none of them is timed.
struct Worker
{
    std::vector<std::vector<uint8_t>> jobs, responses;
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;

    LV2_Worker_Schedule schedule { this, [] (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
                                   {
                                       auto* w = static_cast<Worker*> (h);
                                       w->jobs.emplace_back ((const uint8_t*) data, (const uint8_t*) data + size);
                                       return LV2_WORKER_SUCCESS;
                                   } };

    void doJobs()
    {
        auto pending = std::move (jobs);
        jobs.clear();
        if (iface == nullptr || iface->work == nullptr)
            return;
        for (auto& j : pending)
            iface->work (
                handle,
                [] (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
                {
                    auto* w = static_cast<Worker*> (h);
                    w->responses.emplace_back ((const uint8_t*) data, (const uint8_t*) data + size);
                    return LV2_WORKER_SUCCESS;
                },
                this, (uint32_t) j.size(), j.data());
    }

    void deliverResponses()
    {
        if (iface != nullptr && iface->work_response != nullptr)
            for (auto& r : responses)
                iface->work_response (handle, (uint32_t) r.size(), r.data());
        responses.clear();
    }
};

struct Instance
{
    LilvInstance* lilv = nullptr;
    Worker worker;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePtrs;
    std::vector<float> controls;
    std::vector<std::vector<uint8_t>> atomIn, atomOut;
    bool patchesSent = false;
};

// What a host keeps of a saved state: a copy of every property.
struct StateStore
{
    size_t bytes = 0;
    int properties = 0;
    std::vector<std::vector<uint8_t>> values;
};

LV2_State_Status storeState (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
{
    auto* s = static_cast<StateStore*> (h);
    s->values.emplace_back ((const uint8_t*) value, (const uint8_t*) value + size);
    s->bytes += size;
    ++s->properties;
    return LV2_STATE_SUCCESS;
}

class Host
{
public:
    explicit Host (const Options& o)
        : opts (o), lv2 (o.uri, o.block, o.rate, { nullptr, logPrintf, logVPrintf }), layout (lv2.readPorts (o.sets))
    {
        LilvNode* feature = lilv_new_uri (lv2.world, LV2_STATE__loadDefaultState);
        if (lilv_plugin_has_feature (lv2.plugin, feature))
            defaultState = lilv_state_new_from_world (lv2.world, &lv2.map.mapFeature, lilv_plugin_get_uri (lv2.plugin));
        lilv_node_free (feature);
        if (!opts.stateFile.empty())
            stateString = readFile (opts.stateFile);
        while (!stateString.empty() && std::isspace ((unsigned char) stateString.back()))
            stateString.pop_back();

        // A little noise for the blocks, so no plug-in takes a silent shortcut.
        std::mt19937 rng (12345);
        std::normal_distribution<float> gauss (0.0f, 0.1f);
        inL.resize ((size_t) opts.block);
        inR.resize ((size_t) opts.block);
        for (size_t i = 0; i < inL.size(); ++i)
        {
            inL[i] = gauss (rng);
            inR[i] = gauss (rng);
        }
        outL.assign ((size_t) opts.block, 0.0f);
        outR.assign ((size_t) opts.block, 0.0f);
        silence.assign ((size_t) opts.block, 0.0f);
        scratch.assign ((size_t) opts.block, 0.0f);
    }

    ~Host()
    {
        if (defaultState != nullptr)
            lilv_state_free (defaultState);
    }

    bool mono() const { return layout.audioIn.size() == 1; }

    // Instantiated, restored (the default state where the plug-in asks for
    // it, then --state) and activated, as a host adds a plug-in to a track.
    std::unique_ptr<Instance> create()
    {
        auto inst = std::make_unique<Instance>();
        inst->features = lv2.features (&inst->worker.schedule);
        for (auto& f : inst->features)
            inst->featurePtrs.push_back (&f);
        inst->featurePtrs.push_back (nullptr);

        inst->lilv = lv2.instantiate (inst->featurePtrs.data());
        inst->worker.handle = lilv_instance_get_handle (inst->lilv);
        inst->worker.iface =
            (const LV2_Worker_Interface*) lilv_instance_get_extension_data (inst->lilv, LV2_WORKER__interface);
        lv2.connectPorts (inst->lilv, layout, inst->controls, inst->atomIn, inst->atomOut);
        if (defaultState != nullptr)
            lilv_state_restore (defaultState, inst->lilv, nullptr, nullptr, 0, inst->featurePtrs.data());
        if (!stateString.empty() && !lv2.restoreStateString (inst->lilv, stateString, inst->featurePtrs.data()))
            fail ("plug-in has no state interface for --state");
        lilv_instance_activate (inst->lilv);
        return inst;
    }

    void destroy (std::unique_ptr<Instance> inst)
    {
        lilv_instance_deactivate (inst->lilv);
        lilv_instance_free (inst->lilv);
        inst->lilv = nullptr;
    }

    // One block; `input` false feeds silence. The plug-in's worker jobs are
    // left to doJobs().
    void run (Instance& inst, bool input = true)
    {
        const float* l = input ? inL.data() : silence.data();
        const float* r = input ? inR.data() : silence.data();
        const auto& audioIn = layout.audioIn;
        const auto& audioOut = layout.audioOut;
        for (size_t a = 0; a < audioIn.size(); ++a)
            lilv_instance_connect_port (inst.lilv, audioIn[a],
                                        const_cast<float*> (a == 0 ? l : (a == 1 ? r : silence.data())));
        for (size_t a = 0; a < audioOut.size(); ++a)
            lilv_instance_connect_port (inst.lilv, audioOut[a],
                                        a == 0 ? outL.data() : (a == 1 ? outR.data() : scratch.data()));
        lv2.clearAtomBuffers (inst.atomIn, inst.atomOut);
        if (!inst.atomIn.empty() && !inst.patchesSent && !opts.patches.empty())
        {
            lv2.writePatches (inst.atomIn[0], opts.patches);
            inst.patchesSent = true;
        }
        inst.worker.deliverResponses();
        lilv_instance_run (inst.lilv, (uint32_t) opts.block);
        if (inst.worker.iface != nullptr && inst.worker.iface->end_run != nullptr)
            inst.worker.iface->end_run (inst.worker.handle);
    }

    void doJobs (Instance& inst) { inst.worker.doJobs(); }

    // Mean square of the last block's first output channel.
    double outputPower() const
    {
        double sum = 0.0;
        for (float x : outL)
            sum += (double) x * x;
        return sum / (double) outL.size();
    }

    const LV2_State_Interface* stateInterface (Instance& inst) const
    {
        return (const LV2_State_Interface*) lilv_instance_get_extension_data (inst.lilv, LV2_STATE__interface);
    }

    const Options& opts;

private:
    lilvhost::LilvHost lv2;
    const lilvhost::PortLayout layout;
    LilvState* defaultState = nullptr;
    std::string stateString;
    std::vector<float> inL, inR, outL, outR, silence, scratch;
};

// A mono plug-in runs as two instances, one per channel: what a host pays
// for a stereo track with it, as in orlune-peerbench.
struct Slot
{
    std::vector<std::unique_ptr<Instance>> parts;
};

Slot makeSlot (Host& host)
{
    Slot s;
    for (int n = 0; n < (host.mono() ? 2 : 1); ++n)
        s.parts.push_back (host.create());
    return s;
}

void runSlot (Host& host, Slot& s, bool input = true)
{
    for (auto& p : s.parts)
    {
        host.run (*p, input);
        host.doJobs (*p);
    }
}

void destroySlot (Host& host, Slot& s)
{
    for (auto& p : s.parts)
        host.destroy (std::move (p));
    s.parts.clear();
}

// Waits until the resident memory has held still (within 64 KiB) for three
// looks 100 ms apart, `running` instances given a block of input and their
// worker jobs before each look; 20 s at most.
double settledResidentMiB (Host& host, std::vector<Slot>& running, double atLeastSeconds)
{
    const auto start = Clock::now();
    double last = -1.0;
    int still = 0;
    while (msSince (start) < 20000.0)
    {
        for (auto& s : running)
            runSlot (host, s);
        sleepSeconds (0.1);
        const double now = residentMiB();
        still = std::abs (now - last) <= 0.0625 ? still + 1 : 0;
        last = now;
        if (still >= 3 && msSince (start) >= atLeastSeconds * 1000.0)
            break;
    }
    return last;
}

void print (const Options& o, const char* figure, double value)
{
    std::printf ("%s\t%s\t%.4f\n", o.label.c_str(), figure, value);
}

int memoryWithResponse (Host& host, const Options& o)
{
    std::vector<Slot> slots;
    slots.push_back (makeSlot (host));
    const double first = settledResidentMiB (host, slots, o.settle);
    for (int i = 1; i < o.instances; ++i)
        slots.push_back (makeSlot (host));
    const double all = settledResidentMiB (host, slots, o.settle);

    // Every instance must ring with the response: an impulse, then the power
    // of a block a second later, where a 3.5 s tail is still well above the
    // floor and a plug-in that never loaded its file is silent.
    const int blocksPerSecond = (int) (o.rate / o.block);
    double quietest = 1e30;
    for (auto& s : slots)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
            runSlot (host, s, false);
        runSlot (host, s, true);
        runSlot (host, s, false);
        for (int b = 0; b < blocksPerSecond; ++b)
            runSlot (host, s, false);
        quietest = std::min (quietest, host.outputPower());
    }
    const double tailDb = quietest > 1e-30 ? 10.0 * std::log10 (quietest) : -300.0;
    print (o, "mem_response_per_instance_mib", (all - first) / (o.instances - 1));
    print (o, "tail_db", tailDb);
    for (auto& s : slots)
        destroySlot (host, s);
    if (tailDb < -120.0)
    {
        std::fprintf (stderr,
                      "orlune-lifebench: %s does not ring a second after an impulse (%.1f dB): "
                      "the response did not load\n",
                      o.label.c_str(), tailDb);
        return 4;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const Options o = parseArgs (argc, argv);
    Host host (o);
    if (o.memoryOnly)
        return memoryWithResponse (host, o);

    const int threads0 = threadCount();

    // 1. One instance, idle.
    std::vector<Slot> slots;
    slots.push_back (makeSlot (host));
    runSlot (host, slots[0]);
    std::vector<Slot> none;
    const double mem1 = settledResidentMiB (host, none, o.settle);
    const int threads1 = threadCount();
    const auto idle1 = measureIdle (o.window);

    // 2. N instances, idle.
    for (int i = 1; i < o.instances; ++i)
    {
        slots.push_back (makeSlot (host));
        runSlot (host, slots.back());
    }
    const double memN = settledResidentMiB (host, none, o.settle);
    const int threadsN = threadCount();
    const auto idleN = measureIdle (o.window);

    // 3. Made and destroyed one at a time, the first instance alive.
    while (slots.size() > 1)
    {
        destroySlot (host, slots.back());
        slots.pop_back();
    }
    sleepSeconds (0.2);
    std::vector<double> creates, destroys;
    for (int r = 0; r < o.repeats; ++r)
    {
        auto t0 = Clock::now();
        Slot s = makeSlot (host);
        for (auto& p : s.parts)
            host.run (*p);
        creates.push_back (msSince (t0));
        for (auto& p : s.parts)
            host.doJobs (*p);
        sleepSeconds (0.01);
        t0 = Clock::now();
        destroySlot (host, s);
        destroys.push_back (msSince (t0));
        sleepSeconds (0.01);
    }

    // 4. The first instance's state, saved on this thread.
    std::vector<double> saves;
    StateStore lastSave;
    const auto* iface = host.stateInterface (*slots[0].parts[0]);
    if (iface != nullptr && iface->save != nullptr)
        for (int r = 0; r < std::max (o.repeats, 50); ++r)
        {
            StateStore store;
            const auto t0 = Clock::now();
            for (auto& p : slots[0].parts)
                iface->save (lilv_instance_get_handle (p->lilv), storeState, &store,
                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, p->featurePtrs.data());
            saves.push_back (msSince (t0));
            lastSave = std::move (store);
        }
    destroySlot (host, slots[0]);

    print (o, "instances", o.instances);
    print (o, "wake1_per_s", idle1.wakeupsPerSecond);
    print (o, "cpu1_pct", idle1.cpuPercent);
    print (o, "wakeN_per_s", idleN.wakeupsPerSecond);
    print (o, "cpuN_pct", idleN.cpuPercent);
    print (o, "threads_before", threads0);
    print (o, "threads_one", threads1);
    print (o, "threads_all", threadsN);
    const double perInstance = (double) (threadsN - threads1) / (o.instances - 1);
    print (o, "threads_per_instance", perInstance);
    print (o, "threads_per_process", (double) (threads1 - threads0) - perInstance);
    print (o, "mem_per_instance_mib", (memN - mem1) / (o.instances - 1));
    print (o, "create_median_ms", median (creates));
    print (o, "create_worst_ms", *std::max_element (creates.begin(), creates.end()));
    print (o, "destroy_median_ms", median (destroys));
    print (o, "destroy_worst_ms", *std::max_element (destroys.begin(), destroys.end()));
    if (!saves.empty())
    {
        print (o, "save_median_ms", median (saves));
        print (o, "save_bytes", (double) lastSave.bytes);
    }
    for (const auto* idle : { &idle1, &idleN })
        for (const auto& [name, perSecond] : idle->byThread)
            if (perSecond > 0.0)
                std::printf ("%s\t%s\t%.4f\t%s\n", o.label.c_str(), idle == &idle1 ? "thread1" : "threadN", perSecond,
                             name.c_str());
    if (idle1.threadsEnded + idleN.threadsEnded > 0)
        print (o, "threads_ended_in_windows", idle1.threadsEnded + idleN.threadsEnded);
    return 0;
}
