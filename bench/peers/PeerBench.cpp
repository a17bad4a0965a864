// orlune-peerbench: times one LV2 plug-in's run() the way a real-time host
// calls it, so that our LV2 and peer plug-ins are measured through one host.
//
// - noise (not silence) on separate left and right input buffers, a fixed block
//   size, output to separate buffers;
// - control ports at their defaults unless set, every port connected (extra
//   audio inputs such as a sidechain get silence);
// - the host features plug-ins usually ask for: URID map/unmap, options with
//   the block lengths and the sample rate, bounded/fixed/power-of-two block
//   length, worker, log, state:loadDefaultState;
// - a JUCE plug-in's whole state through its StateString property, other
//   plug-ins' file parameters through patch:Set on their atom input;
// - process CPU time from CLOCK_THREAD_CPUTIME_ID, so that the plug-in's own
//   background threads (file loaders, message threads) are not counted;
// - a check that the output differs from the input, so an idle peer cannot
//   pass for a cheap one.
//
// A plug-in with one audio input runs as two instances, one per channel: the
// cost of a stereo frame is what a host pays to process a stereo track with it.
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
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

const char* const lilvhost::programName = "orlune-peerbench";

namespace
{
using lilvhost::fail;
using lilvhost::readFile;

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// ---------------------------------------------------------------- options

struct Options : lilvhost::PluginOptions
{
    std::string midStateFile; // restored once, half-way through the measurement
    std::string output;       // audio output symbol to use for a mono plug-in (default: first)
    double seconds = 1.0;     // audio per repeat
    int repeats = 7;
    double warmup = 1.0;
    // Wall-clock seconds slept after the first block, before the warm-up, for
    // what a plug-in prepares on threads of its own once it runs (our
    // convolution's engine): the figures are then of the steady sound.
    double settle = 0.0;
    double minCpu = 0.05;   // seconds of CPU time per repeat, at least
    bool perBlock = false;  // time every block and report the worst against the median
    bool copyFloor = false; // no plug-in: the host copies input to output
    bool expectUnchanged = false;
};

const char* const usage =
    "usage: orlune-peerbench (--uri URI | --copy) [--set sym=value]... [--patch-path prop=path]...\n"
    "         [--state base64file] [--mid-state base64file] [--output sym] [--label name]\n"
    "         [--block N] [--seconds S] [--repeats N] [--warmup S] [--settle S] [--min-cpu-ms MS] [--per-block]\n"
    "         [--expect-unchanged]\n"
    "prints: label block ns_per_frame(median) min max out_rms_db diff_db worst_block_ns "
    "median_block_ns p99.9_block_ns\n";

// One of this program's own arguments; false for one it does not know.
bool parseOwnArg (Options& o, const std::string& a, const lilvhost::NextValue& need)
{
    if (a == "--per-block")
        o.perBlock = true;
    else if (a == "--copy")
        o.copyFloor = true;
    else if (a == "--expect-unchanged")
        o.expectUnchanged = true;
    else if (a == "--mid-state")
        o.midStateFile = need();
    else if (a == "--output")
        o.output = need();
    else if (a == "--block")
        o.block = std::stoi (need());
    else if (a == "--seconds")
        o.seconds = std::stod (need());
    else if (a == "--repeats")
        o.repeats = std::stoi (need());
    else if (a == "--warmup")
        o.warmup = std::stod (need());
    else if (a == "--settle")
        o.settle = std::stod (need());
    else if (a == "--min-cpu-ms")
        o.minCpu = std::stod (need()) * 1e-3;
    else
        return false;
    return true;
}

Options parseArgs (int argc, char** argv)
{
    auto o = lilvhost::parseCommandLine<Options> (argc, argv, usage, parseOwnArg);
    if (o.uri.empty() && !o.copyFloor)
        fail ("--uri or --copy is required");
    if (o.block < 1 || o.block > 8192 || o.repeats < 1 || o.seconds <= 0.0)
        fail ("bad block, repeats or seconds");
    if (o.label.empty())
        o.label = o.copyFloor ? "copy" : o.uri;
    return o;
}

// ---------------------------------------------------------------- worker

// Jobs are queued from run() into preallocated storage and performed right
// after run() returns, outside the timed region: in a real host they run on a
// worker thread, not on the audio thread.
struct Worker
{
    struct Message
    {
        std::vector<uint8_t> data;
    };
    std::vector<Message> jobs, responses;
    size_t jobCount = 0, responseCount = 0;
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;

    Worker()
    {
        jobs.resize (64);
        responses.resize (64);
        for (auto& j : jobs)
            j.data.reserve (4096);
        for (auto& r : responses)
            r.data.reserve (4096);
    }

    static LV2_Worker_Status push (std::vector<Message>& q, size_t& count, uint32_t size, const void* data)
    {
        if (count >= q.size())
            return LV2_WORKER_ERR_NO_SPACE;
        auto& m = q[count++];
        m.data.assign ((const uint8_t*) data, (const uint8_t*) data + size);
        return LV2_WORKER_SUCCESS;
    }

    LV2_Worker_Schedule schedule { this, [] (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
                                   {
                                       auto* w = static_cast<Worker*> (h);
                                       return push (w->jobs, w->jobCount, size, data);
                                   } };

    bool hasJobs() const { return jobCount > 0; }

    void doJobs()
    {
        if (iface == nullptr || iface->work == nullptr)
        {
            jobCount = 0;
            return;
        }
        for (size_t i = 0; i < jobCount; ++i)
            iface->work (
                handle,
                [] (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
                {
                    auto* w = static_cast<Worker*> (h);
                    return push (w->responses, w->responseCount, size, data);
                },
                this, (uint32_t) jobs[i].data.size(), jobs[i].data.data());
        jobCount = 0;
    }

    // Audio-thread side: deliver responses before the next run.
    void deliverResponses()
    {
        if (iface != nullptr && iface->work_response != nullptr)
            for (size_t i = 0; i < responseCount; ++i)
                iface->work_response (handle, (uint32_t) responses[i].data.size(), responses[i].data.data());
        responseCount = 0;
    }

    void endRun()
    {
        if (iface != nullptr && iface->end_run != nullptr)
            iface->end_run (handle);
    }
};

int logPrintf (LV2_Log_Handle, LV2_URID, const char* fmt, ...)
{
    if (std::getenv ("ORLUNE_PEERBENCH_VERBOSE") == nullptr)
        return 0;
    va_list args;
    va_start (args, fmt);
    const int r = std::vfprintf (stderr, fmt, args);
    va_end (args);
    return r;
}

int logVPrintf (LV2_Log_Handle, LV2_URID, const char* fmt, va_list args)
{
    if (std::getenv ("ORLUNE_PEERBENCH_VERBOSE") == nullptr)
        return 0;
    return std::vfprintf (stderr, fmt, args);
}

// ---------------------------------------------------------------- plug-in

struct Instance
{
    LilvInstance* lilv = nullptr;
    Worker worker;
    std::vector<float> controls;                       // one float per port (control and unused)
    std::vector<std::vector<uint8_t>> atomIn, atomOut; // per atom port
    std::vector<uint32_t> audioIn, audioOut;           // port indices in order
};

class Host
{
public:
    explicit Host (const Options& o) : opts (o), lv2 (o.uri, o.block, o.rate, { nullptr, logPrintf, logVPrintf }) {}

    ~Host()
    {
        for (auto& inst : instances)
            if (inst->lilv != nullptr)
            {
                lilv_instance_deactivate (inst->lilv);
                lilv_instance_free (inst->lilv);
            }
    }

    void load()
    {
        checkRequiredFeatures();

        const lilvhost::PortLayout layout = lv2.readPorts (opts.sets);
        mono = layout.audioIn.size() == 1;
        const int count = mono ? 2 : 1;

        int outputIndex = -1; // for mono plug-ins: which of the outputs carries the effect
        if (!opts.output.empty())
        {
            LilvNode* s = lilv_new_string (lv2.world, opts.output.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol (lv2.plugin, s);
            lilv_node_free (s);
            if (port == nullptr)
                fail ("no output port '" + opts.output + "'");
            outputIndex = (int) lilv_port_get_index (lv2.plugin, port);
        }

        features = lv2.features (nullptr);
        for (int n = 0; n < count; ++n)
        {
            auto inst = std::make_unique<Instance>();
            inst->audioIn = layout.audioIn;
            inst->audioOut = layout.audioOut;
            if (outputIndex >= 0)
            {
                auto& outs = inst->audioOut;
                outs.erase (std::remove (outs.begin(), outs.end(), (uint32_t) outputIndex), outs.end());
                outs.insert (outs.begin(), (uint32_t) outputIndex);
            }
            features.back().data = &inst->worker.schedule;
            featurePtrs.clear();
            for (auto& f : features)
                featurePtrs.push_back (&f);
            featurePtrs.push_back (nullptr);

            inst->lilv = lv2.instantiate (featurePtrs.data());
            inst->worker.handle = lilv_instance_get_handle (inst->lilv);
            inst->worker.iface =
                (const LV2_Worker_Interface*) lilv_instance_get_extension_data (inst->lilv, LV2_WORKER__interface);
            lv2.connectPorts (inst->lilv, layout, inst->controls, inst->atomIn, inst->atomOut);
            instances.push_back (std::move (inst));
        }

        if (std::getenv ("ORLUNE_PEERBENCH_VERBOSE") != nullptr)
            for (const auto& u : lv2.map.uris)
                std::fprintf (stderr, "mapped: %s\n", u.c_str());
        loadDefaultStateIfWanted();
        if (!opts.stateFile.empty())
            restoreStateString (readFile (opts.stateFile));

        for (auto& inst : instances)
            lilv_instance_activate (inst->lilv);
    }

    void restoreStateString (std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        for (auto& inst : instances)
            if (!lv2.restoreStateString (inst->lilv, text, featurePtrs.data()))
                fail ("plug-in has no state interface");
    }

    bool isMono() const { return mono; }

    // One block for every instance; in/out point at frame `offset` of the buffers.
    void runBlock (const float* inL, const float* inR, float* outL, float* outR, bool sendPatches)
    {
        for (size_t n = 0; n < instances.size(); ++n)
        {
            auto& inst = *instances[n];
            const float* in0 = (mono && n == 1) ? inR : inL;
            float* out0 = (mono && n == 1) ? outR : outL;
            for (size_t a = 0; a < inst.audioIn.size(); ++a)
            {
                const float* buf = a == 0 ? in0 : (!mono && a == 1 ? inR : silence.data());
                lilv_instance_connect_port (inst.lilv, inst.audioIn[a], const_cast<float*> (buf));
            }
            for (size_t a = 0; a < inst.audioOut.size(); ++a)
            {
                float* buf = a == 0 ? out0 : (!mono && a == 1 ? outR : scratch.data());
                lilv_instance_connect_port (inst.lilv, inst.audioOut[a], buf);
            }
            lv2.clearAtomBuffers (inst.atomIn, inst.atomOut);
            if (sendPatches && !inst.atomIn.empty())
                lv2.writePatches (inst.atomIn[0], opts.patches);
            inst.worker.deliverResponses();
            lilv_instance_run (inst.lilv, (uint32_t) opts.block);
            inst.worker.endRun();
        }
    }

    bool hasWorkerJobs() const
    {
        for (auto& inst : instances)
            if (inst->worker.hasJobs())
                return true;
        return false;
    }

    void doWorkerJobs()
    {
        for (auto& inst : instances)
            inst->worker.doJobs();
    }

    void sizeBuffers (int block)
    {
        silence.assign ((size_t) block, 0.0f);
        scratch.assign ((size_t) block, 0.0f);
    }

private:
    void checkRequiredFeatures()
    {
        static const char* supported[] = { LV2_URID__map,
                                           LV2_URID__unmap,
                                           LV2_OPTIONS__options,
                                           LV2_BUF_SIZE__boundedBlockLength,
                                           LV2_BUF_SIZE__fixedBlockLength,
                                           LV2_BUF_SIZE__powerOf2BlockLength,
                                           LV2_WORKER__schedule,
                                           LV2_LOG__log,
                                           LV2_STATE__loadDefaultState,
                                           LV2_CORE__isLive,
                                           "http://lv2plug.in/ns/lv2core#hardRTCapable" };
        LilvNodes* req = lilv_plugin_get_required_features (lv2.plugin);
        LILV_FOREACH (nodes, it, req)
        {
            const std::string f = lilv_node_as_uri (lilv_nodes_get (req, it));
            bool ok = false;
            for (auto* s : supported)
                ok = ok || f == s;
            if (!ok)
                fail ("plug-in requires unsupported feature " + f);
        }
        lilv_nodes_free (req);
    }

    void loadDefaultStateIfWanted()
    {
        LilvNode* feature = lilv_new_uri (lv2.world, LV2_STATE__loadDefaultState);
        const bool wants = lilv_plugin_has_feature (lv2.plugin, feature);
        lilv_node_free (feature);
        if (!wants)
            return;
        LilvState* state = lilv_state_new_from_world (lv2.world, &lv2.map.mapFeature, lilv_plugin_get_uri (lv2.plugin));
        if (state == nullptr)
            return;
        for (auto& inst : instances)
            lilv_state_restore (state, inst->lilv, nullptr, nullptr, 0, featurePtrs.data());
        lilv_state_free (state);
    }

    const Options& opts;
    lilvhost::LilvHost lv2;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePtrs;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<float> silence, scratch;
    bool mono = false;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

double toDb (double x)
{
    return x > 1e-12 ? 20.0 * std::log10 (x) : -240.0;
}
} // namespace

int main (int argc, char** argv)
{
    const Options opts = parseArgs (argc, argv);
    const int block = opts.block;

    // Four seconds of independent white noise per channel at -12 dBFS RMS,
    // cycled block by block.
    const size_t noiseFrames = (size_t) (4.0 * opts.rate) / (size_t) block * (size_t) block;
    std::vector<float> inL (noiseFrames), inR (noiseFrames), outL (noiseFrames), outR (noiseFrames);
    {
        std::mt19937 rng (12345);
        std::normal_distribution<float> gauss (0.0f, 0.25f);
        for (size_t i = 0; i < noiseFrames; ++i)
        {
            inL[i] = std::clamp (gauss (rng), -1.0f, 1.0f);
            inR[i] = std::clamp (gauss (rng), -1.0f, 1.0f);
        }
    }

    std::unique_ptr<Host> host;
    if (!opts.copyFloor)
    {
        host = std::make_unique<Host> (opts);
        host->load();
        host->sizeBuffers (block);
    }

    size_t pos = 0;
    bool firstBlock = true;
    double workSeconds = 0.0;
    auto oneBlock = [&]
    {
        if (pos + (size_t) block > noiseFrames)
            pos = 0;
        if (host)
        {
            host->runBlock (inL.data() + pos, inR.data() + pos, outL.data() + pos, outR.data() + pos, firstBlock);
            firstBlock = false;
            if (host->hasWorkerJobs())
            {
                const double w0 = threadSeconds();
                host->doWorkerJobs();
                workSeconds += threadSeconds() - w0;
            }
        }
        else
        {
            std::memcpy (outL.data() + pos, inL.data() + pos, sizeof (float) * (size_t) block);
            std::memcpy (outR.data() + pos, inR.data() + pos, sizeof (float) * (size_t) block);
        }
        pos += (size_t) block;
    };

    const long warmBlocks = std::max (1L, (long) (opts.warmup * opts.rate / block));
    for (long b = 0; b < warmBlocks; ++b)
    {
        oneBlock();
        if (b == 0 && opts.settle > 0.0)
            std::this_thread::sleep_for (std::chrono::duration<double> (opts.settle));
    }

    const long blocksPerRepeat = std::max (1L, (long) std::llround (opts.seconds * opts.rate / block));
    std::vector<double> perFrame;
    std::vector<double> blockTimes;
    if (opts.perBlock)
        blockTimes.reserve ((size_t) (blocksPerRepeat * opts.repeats));

    for (int r = 0; r < opts.repeats; ++r)
    {
        workSeconds = 0.0;
        if (opts.perBlock)
        {
            double total = 0.0;
            for (long b = 0; b < blocksPerRepeat; ++b)
            {
                if (host && !opts.midStateFile.empty() && r == opts.repeats / 2 && b == blocksPerRepeat / 2)
                    host->restoreStateString (readFile (opts.midStateFile)); // between blocks, not timed
                workSeconds = 0.0;
                const double t0 = threadSeconds();
                oneBlock();
                const double dt = threadSeconds() - t0 - workSeconds;
                blockTimes.push_back (dt);
                total += dt;
            }
            perFrame.push_back (total / (double) (blocksPerRepeat * block) * 1e9);
        }
        else
        {
            // At least the given audio and at least minCpu of CPU time, so that
            // cheap plug-ins are timed over long enough to be steady; the clock
            // is read every 64 blocks only, to keep its own cost out.
            const double t0 = threadSeconds();
            long done = 0;
            double dt = 0.0;
            for (;;)
            {
                for (int b = 0; b < 64; ++b)
                    oneBlock();
                done += 64;
                dt = threadSeconds() - t0 - workSeconds;
                if (done >= blocksPerRepeat && dt >= opts.minCpu)
                    break;
            }
            perFrame.push_back (dt / (double) (done * block) * 1e9);
        }
    }

    // Output against input over the noise buffer (last pass wrote all of it
    // at least once when the run covered four seconds; otherwise the part
    // written so far).
    const size_t checked = std::min (noiseFrames, (size_t) ((warmBlocks + blocksPerRepeat * opts.repeats) * block));
    double sumIn = 0.0, sumOut = 0.0, sumDiff = 0.0;
    bool finite = true;
    for (size_t i = 0; i < checked; ++i)
    {
        sumIn += (double) inL[i] * inL[i] + (double) inR[i] * inR[i];
        sumOut += (double) outL[i] * outL[i] + (double) outR[i] * outR[i];
        const double dl = outL[i] - inL[i], dr = outR[i] - inR[i];
        sumDiff += dl * dl + dr * dr;
        finite = finite && std::isfinite (outL[i]) && std::isfinite (outR[i]);
    }
    const double outRmsDb = toDb (std::sqrt (sumOut / (2.0 * (double) checked)));
    const double diffDb = toDb (std::sqrt (sumDiff / std::max (sumIn, 1e-30)));

    if (const char* dump = std::getenv ("ORLUNE_PEERBENCH_DUMP"); opts.perBlock && dump != nullptr)
        if (FILE* f = std::fopen (dump, "w"))
        {
            for (double t : blockTimes)
                std::fprintf (f, "%.0f\n", t * 1e9);
            std::fclose (f);
        }
    if (opts.perBlock && std::getenv ("ORLUNE_PEERBENCH_WORST") != nullptr)
    {
        // The slowest blocks with their positions (the state restore, if any,
        // comes right before block (repeats / 2) * blocksPerRepeat + blocksPerRepeat / 2).
        std::vector<size_t> idx (blockTimes.size());
        for (size_t i = 0; i < idx.size(); ++i)
            idx[i] = i;
        const size_t top = std::min<size_t> (10, idx.size());
        std::partial_sort (idx.begin(), idx.begin() + (long) top, idx.end(),
                           [&] (size_t a, size_t b) { return blockTimes[a] > blockTimes[b]; });
        std::fprintf (stderr, "restore before block %ld\n",
                      (long) (opts.repeats / 2) * blocksPerRepeat + blocksPerRepeat / 2);
        for (size_t i = 0; i < top; ++i)
            std::fprintf (stderr, "block %zu: %.0f ns\n", idx[i], blockTimes[idx[i]] * 1e9);
    }
    const double worst = blockTimes.empty() ? 0.0 : *std::max_element (blockTimes.begin(), blockTimes.end());
    const double medBlock = median (blockTimes);
    double p999 = 0.0;
    if (!blockTimes.empty())
    {
        auto sorted = blockTimes;
        std::sort (sorted.begin(), sorted.end());
        p999 = sorted[std::min (sorted.size() - 1, (size_t) ((double) sorted.size() * 0.999))];
    }
    std::printf ("%s\t%d\t%.2f\t%.2f\t%.2f\t%.1f\t%.1f\t%.0f\t%.0f\t%.0f\n", opts.label.c_str(), block,
                 median (perFrame), *std::min_element (perFrame.begin(), perFrame.end()),
                 *std::max_element (perFrame.begin(), perFrame.end()), outRmsDb, diffDb, worst * 1e9, medBlock * 1e9,
                 p999 * 1e9);

    if (!finite)
    {
        std::fprintf (stderr, "orlune-peerbench: %s produced NaN or Inf\n", opts.label.c_str());
        return 3;
    }
    const bool changed = diffDb > -60.0;
    if (!opts.copyFloor && changed == opts.expectUnchanged)
    {
        std::fprintf (stderr, "orlune-peerbench: %s: output %s its input (difference %.1f dB)\n", opts.label.c_str(),
                      opts.expectUnchanged ? "differs from" : "does not differ from", diffDb);
        return 4;
    }
    return 0;
}
