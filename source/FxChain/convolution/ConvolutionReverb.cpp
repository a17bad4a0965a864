#include "FxChain/convolution/ConvolutionReverb.h"

#include "FxChain/convolution/BuiltInHall.h"
#include "FxChain/convolution/ImpulseResponseFile.h"
#include "FxChain/convolution/ResponseResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#elif defined(__linux__)
#include <semaphore.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pv
{

namespace
{
// The response preparation of the framework's convolution, step by step, so
// that a response sounds here exactly as it would there.
static_assert (JUCE_VERSION == 0x080006,
               "these steps follow JUCE 8.0.6's dsp::Convolution preparation (its channel fix, trim, normalisation): "
               "compare them with this framework version's, and the match test with its convolution, then name the "
               "version here");

// At most two channels; an empty response becomes a unit impulse.
juce::AudioBuffer<float> fixChannels (const juce::AudioBuffer<float>& buf)
{
    const int channels = std::min (buf.getNumChannels(), 2);
    juce::AudioBuffer<float> result (channels, buf.getNumSamples());
    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, buf.getReadPointer (ch), buf.getNumSamples());
    if (result.getNumSamples() == 0 || result.getNumChannels() == 0)
    {
        result.setSize (1, 1);
        result.setSample (0, 0, 1.0f);
    }
    return result;
}

// Cuts what lies below the trim level in every channel at the start and at
// the end.
juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buf)
{
    const float threshold = responseTrimLevel;
    const int channels = buf.getNumChannels();
    const int samples = buf.getNumSamples();
    const auto audible = [threshold] (float s) { return std::abs (s) >= threshold; };

    std::ptrdiff_t fromStart = samples, fromEnd = samples;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* begin = buf.getReadPointer (ch);
        const float* end = begin + samples;
        fromStart = std::min (fromStart, std::distance (begin, std::find_if (begin, end, audible)));
        fromEnd = std::min (fromEnd, std::distance (std::make_reverse_iterator (end),
                                                    std::find_if (std::make_reverse_iterator (end),
                                                                  std::make_reverse_iterator (begin), audible)));
    }

    if (fromStart == samples)
    {
        juce::AudioBuffer<float> silent (channels, 1);
        silent.clear();
        return silent;
    }

    juce::AudioBuffer<float> result (channels, std::max (1, samples - (int) (fromStart + fromEnd)));
    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, buf.getReadPointer (ch, (int) fromStart), result.getNumSamples());
    return result;
}

// Scales every channel so that the loudest one has an energy of 1/64.
void normalise (juce::AudioBuffer<float>& buf)
{
    const int samples = buf.getNumSamples();
    float loudest = 0.0f;
    for (int ch = 0; ch < buf.getNumChannels(); ++ch)
    {
        const float* x = buf.getReadPointer (ch);
        loudest =
            std::max (loudest, std::accumulate (x, x + samples, 0.0f, [] (float sum, float s) { return sum + s * s; }));
    }
    const float factor = loudest < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (loudest);
    for (int ch = 0; ch < buf.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buf.getWritePointer (ch), factor, samples);
}

// A counting wake-up. The untimed wait has no clock at all; the timed one
// runs on the monotonic clock, so a step of the wall clock cannot stretch it.
class WakeSignal
{
public:
#if defined(__APPLE__)
    WakeSignal() : sem (dispatch_semaphore_create (0)) {}
    ~WakeSignal()
    {
        dispatch_release (sem);
    }
    void post() noexcept
    {
        dispatch_semaphore_signal (sem);
    }
    void wait() noexcept
    {
        dispatch_semaphore_wait (sem, DISPATCH_TIME_FOREVER);
    }
    void waitFor (std::chrono::milliseconds ms) noexcept
    {
        dispatch_semaphore_wait (sem, dispatch_time (DISPATCH_TIME_NOW, (int64_t) ms.count() * 1000000));
    }

private:
    dispatch_semaphore_t sem;
#elif defined(__linux__)
    WakeSignal()
    {
        sem_init (&sem, 0, 0);
    }
    ~WakeSignal()
    {
        sem_destroy (&sem);
    }
    void post() noexcept
    {
        sem_post (&sem);
    }
    void wait() noexcept
    {
        while (sem_wait (&sem) != 0 && errno == EINTR)
        {
        }
    }
    void waitFor (std::chrono::milliseconds ms) noexcept
    {
        timespec until {};
        clock_gettime (CLOCK_MONOTONIC, &until);
        const auto ns = until.tv_nsec + (long) ms.count() * 1000000L;
        until.tv_sec += ns / 1000000000L;
        until.tv_nsec = ns % 1000000000L;
        while (sem_clockwait (&sem, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t sem;
#else
    void post() noexcept
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++count;
        }
        changed.notify_one();
    }
    void wait() noexcept
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return count > 0; });
        --count;
    }
    void waitFor (std::chrono::milliseconds ms) noexcept
    {
        std::unique_lock<std::mutex> guard (lock);
        if (changed.wait_for (guard, ms, [this] { return count > 0; }))
            --count;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
#endif
    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};

std::mutex& fileReaderLock()
{
    static std::mutex lock;
    return lock;
}

ConvolutionReverb::FileReader& fileReaderForTests()
{
    static ConvolutionReverb::FileReader reader;
    return reader;
}

// A response as loaded: its audio (channel-fixed, trimmed when asked), or
// none for the built-in hall, which is fetched from the process's shared
// copy only when an engine is built from it.
struct Response
{
    std::shared_ptr<const juce::AudioBuffer<float>> audio;
    double rate = 0.0;
    juce::String name;
    bool builtIn = false;
};

struct Load
{
    std::uint64_t ticket = 0;
    enum Kind
    {
        file,
        buffer,
        builtInHall
    } kind = buffer;
    juce::File path;
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    bool trim = false;
    juce::String name;
};

constexpr int retiredSlots = 16;
// A replaced engine comes back once its tail has rung out, its response's
// length after the handover; the worker watches that long and a few seconds
// more. A host that stops calling meanwhile leaves its engine for the next
// time the worker has work.
constexpr std::chrono::milliseconds watchPeriod { 100 };
constexpr int watchLimit = 30;

int watchRoundsFor (int ringingSamples, double rate)
{
    const double seconds = rate > 0.0 ? ringingSamples / rate : 0.0;
    return watchLimit + (int) std::ceil (seconds * 1000.0 / (double) watchPeriod.count());
}
} // namespace

struct ConvolutionReverb::Engine
{
    Engine (const juce::AudioBuffer<float>& response, std::uint64_t forGeneration, int uncut)
        : convolution (response, PartitionedConvolution::sizesFor (response.getNumSamples())),
          generation (forGeneration), uncutLength (uncut)
    {
    }
    PartitionedConvolution convolution;
    std::uint64_t generation; // of the response and rate it was built for; set before it is published
    int uncutLength;          // of the response at the processing rate, before the cut to longestResponse

    bool wasCut() const noexcept { return uncutLength > convolution.responseLength(); }
};

// Everything an instance shares with the worker. The worker's jobs hold it by
// a shared pointer, so it outlives the reverb as long as they need it.
struct ConvolutionReverb::Core
{
    // Owner threads and the worker, never the audio thread.
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Load> loads;
    Response source;
    bool hasSource = false;
    std::uint64_t nextTicket = 1, finishedUpTo = 0, lastAccepted = 0;
    std::uint64_t generation = 1; // bumped by every new response and every new rate
    std::uint64_t failedGeneration = 0;
    double rate = 0.0;
    bool prepared = false, busy = false, closed = false;
    std::atomic<bool> registered { false }; // known to the worker; set under the lock
    std::vector<Engine*> graveyard;         // engines given up outside processing
    SharedText name { "Built-in Hall" }, refusal;
    bool builtIn = true;

    // The audio thread and the worker.
    std::atomic<bool> wanted { false };
    std::atomic<bool> attention { false };
    std::atomic<std::uint64_t> held { 0 };   // generation of the audio thread's current engine
    std::atomic<std::uint64_t> target { 1 }; // generation, mirrored for the offline check
    std::atomic<std::uint64_t> failed { 0 };
    std::atomic<int> pendingLoads { 0 };
    std::atomic<Engine*> ready { nullptr };
    std::array<std::atomic<Engine*>, retiredSlots> retired {};

    // [worker] The audio thread is about to give an engine back (after its
    // tail has rung out, or once the convolution is no longer heard), and it cannot
    // wake the worker itself: the worker looks again now and then until then.
    int watchRounds = 0;
    int publishedLength = 0;  // of the engine published last
    bool cutReported = false; // refusal says the response that plays was cut

    // [worker or locked] Whether the engine for what should play is missing.
    bool needsBuildLocked() const
    {
        if (!prepared || !wanted.load() || failedGeneration == generation)
            return false;
        if (auto* r = ready.load(); r != nullptr && r->generation == generation)
            return false;
        return held.load() != generation;
    }

    bool settledLocked() const
    {
        if (!loads.empty() || busy)
            return false;
        if (!prepared || !wanted.load() || failedGeneration == generation)
            return true;
        if (auto* r = ready.load(); r != nullptr && r->generation == generation)
            return true;
        return held.load() == generation;
    }

    void bumpGenerationLocked()
    {
        ++generation;
        target.store (generation);
    }
};

namespace
{
using Core = ConvolutionReverb::Core;
using Engine = ConvolutionReverb::Engine;

// The built-in hall at each rate, made once per process on the worker and
// shared, read-only, by every instance.
using HallCache = std::map<double, std::shared_ptr<const juce::AudioBuffer<float>>>;

std::unique_ptr<Engine> buildEngine (HallCache& halls, const Response& response, double rate, std::uint64_t generation)
{
    try
    {
        auto audio = response.audio;
        double audioRate = response.rate;
        if (response.builtIn)
        {
            // Generated at the processing rate: resampled, it would lose its
            // top octave at lower rates and have none above 24 kHz at higher.
            auto& hall = halls[rate];
            if (hall == nullptr)
                hall = std::make_shared<const juce::AudioBuffer<float>> (makeBuiltInHall (rate));
            audio = hall;
            audioRate = rate;
        }
        if (audio == nullptr)
            return nullptr;
        auto prepared = resampleResponse (*audio, audioRate, rate);
        const int uncut = prepared.getNumSamples();
        if (uncut > ConvolutionReverb::longestResponse)
        {
            const int fade = std::max (1, (int) (0.01 * rate));
            prepared.setSize (prepared.getNumChannels(), ConvolutionReverb::longestResponse, true);
            for (int ch = 0; ch < prepared.getNumChannels(); ++ch)
                prepared.applyGainRamp (ch, ConvolutionReverb::longestResponse - fade, fade, 1.0f, 0.0f);
        }
        normalise (prepared);
        return std::make_unique<Engine> (prepared, generation, uncut);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

struct Decoded
{
    Response response;
    juce::String refusal; // empty when response holds the load
};

Decoded decode (Load& load)
{
    Decoded d;
    d.response.name = load.name;
    d.response.rate = load.rate;
    try
    {
        if (load.kind == Load::builtInHall)
        {
            d.response.builtIn = true;
            return d;
        }
        juce::AudioBuffer<float> audio;
        bool trim = load.trim;
        if (load.kind == Load::file)
        {
            ConvolutionReverb::FileReader reader;
            {
                const std::lock_guard<std::mutex> guard (fileReaderLock());
                reader = fileReaderForTests();
            }
            auto contents = reader ? reader (load.path) : readImpulseResponseFile (load.path);
            if (!contents)
            {
                d.refusal = load.path.getFileName() + " refused: " + contents.refusal;
                return d;
            }
            audio = std::move (contents.audio);
            d.response.rate = contents.sampleRate;
            trim = true;
        }
        else
        {
            audio = std::move (load.audio);
        }
        if (!(d.response.rate > 0.0))
        {
            d.refusal = load.name + " refused: unusable sample rate";
            return d;
        }
        auto fixed = fixChannels (audio);
        d.response.audio =
            std::make_shared<const juce::AudioBuffer<float>> (trim ? trimmed (fixed) : std::move (fixed));
    }
    catch (const std::exception&)
    {
        d.refusal = load.name + " refused: not enough memory";
    }
    return d;
}

// The one worker of the process: sleeps until an instance or its audio
// thread gives it something to do, then serves every instance that asked.
class Worker
{
public:
    static Worker& get()
    {
        static Worker worker;
        return worker;
    }

    void add (std::shared_ptr<Core> core)
    {
        const std::lock_guard<std::mutex> guard (registryLock);
        cores.push_back (std::move (core));
    }

    // Safe on the audio thread.
    void poke (Core& core) noexcept
    {
        core.attention.store (true, std::memory_order_release);
        wake.post();
    }

    std::atomic<std::uint64_t> wakeUps { 0 };

    ~Worker()
    {
        quit.store (true);
        wake.post();
        if (thread.joinable())
            thread.join();
        for (auto& core : cores)
            release (*core);
    }

private:
    Worker()
    {
        // The statics the worker uses are made first, so they are destroyed
        // only after it has been stopped.
        fileReaderLock();
        fileReaderForTests();
        thread = std::thread ([this] { run(); });
    }

    void run()
    {
        std::vector<std::shared_ptr<Core>> snapshot;
        bool watching = false;
        for (;;)
        {
            // Idle, the worker sleeps until it is given work; only while an
            // engine is on its way back from an audio thread does it look
            // again, every watchPeriod, for watchLimit rounds at most.
            if (watching)
                wake.waitFor (watchPeriod);
            else
                wake.wait();
            wakeUps.fetch_add (1);
            if (quit.load())
                return;
            {
                const std::lock_guard<std::mutex> guard (registryLock);
                snapshot = cores;
            }
            bool freed = false;
            std::vector<Core*> gone;
            watching = false;
            for (auto& core : snapshot)
            {
                const bool asked = core->attention.exchange (false, std::memory_order_acq_rel);
                if (asked || core->watchRounds > 0)
                {
                    if (!asked)
                        --core->watchRounds;
                    if (!serve (*core, freed))
                        gone.push_back (core.get());
                }
                watching = watching || core->watchRounds > 0;
            }
            snapshot.clear();
            if (!gone.empty())
            {
                // A closed instance stays closed: the registry alone decides,
                // never under an instance's lock (prepare takes them the other
                // way round).
                const std::lock_guard<std::mutex> guard (registryLock);
                cores.erase (std::remove_if (cores.begin(), cores.end(),
                                             [&gone] (const std::shared_ptr<Core>& c)
                                             { return std::find (gone.begin(), gone.end(), c.get()) != gone.end(); }),
                             cores.end());
            }
#if defined(__GLIBC__)
            // A response's engine is megabytes in many blocks; glibc keeps
            // freed blocks in the arena of the thread that freed them.
            if (freed)
                malloc_trim (0);
#endif
        }
    }

    static bool freeRetired (Core& core)
    {
        bool freed = false;
        for (auto& slot : core.retired)
            if (auto* e = slot.exchange (nullptr, std::memory_order_acq_rel))
            {
                delete e;
                freed = true;
            }
        return freed;
    }

    static void release (Core& core)
    {
        freeRetired (core);
        delete core.ready.exchange (nullptr);
        for (auto* e : core.graveyard)
            delete e;
        core.graveyard.clear();
    }

    // Serves one instance until it has nothing left to do; false once it is
    // gone (everything of it freed).
    bool serve (Core& core, bool& freed)
    {
        if (freeRetired (core))
        {
            freed = true;
            core.watchRounds = 0;
        }
        std::unique_lock<std::mutex> guard (core.lock);
        for (;;)
        {
            if (core.closed)
            {
                core.loads.clear();
                std::vector<Engine*> dead;
                std::swap (dead, core.graveyard);
                dead.push_back (core.ready.exchange (nullptr));
                guard.unlock();
                for (auto* e : dead)
                    if (e != nullptr)
                    {
                        delete e;
                        freed = true;
                    }
                freed = freeRetired (core) || freed;
                return false;
            }
            if (!core.graveyard.empty())
            {
                std::vector<Engine*> dead;
                std::swap (dead, core.graveyard);
                guard.unlock();
                for (auto* e : dead)
                    delete e;
                freed = true;
                guard.lock();
                continue;
            }
            if (!core.loads.empty())
            {
                serveLoad (core, guard);
                continue;
            }
            if (core.needsBuildLocked() && core.hasSource)
            {
                const auto generation = core.generation;
                const auto source = core.source;
                const double rate = core.rate;
                core.busy = true;
                guard.unlock();
                auto engine = buildEngine (halls, source, rate, generation);
                guard.lock();
                core.busy = false;
                if (engine == nullptr)
                {
                    core.failedGeneration = generation;
                    core.failed.store (generation);
                    core.refusal = source.name + " refused: not enough memory to prepare it";
                }
                else if (generation == core.generation && !core.closed)
                {
                    reportCut (core, *engine, rate);
                    publish (core, engine.release());
                }
                core.changed.notify_all();
                continue;
            }
            // No one hears the convolution: an engine built meanwhile goes.
            if (!core.wanted.load())
            {
                if (auto* unused = core.ready.exchange (nullptr, std::memory_order_acq_rel))
                {
                    core.graveyard.push_back (unused);
                    continue;
                }
                if (core.held.load() != 0 && core.watchRounds == 0)
                    core.watchRounds = watchRoundsFor (core.publishedLength, core.rate);
            }
            core.changed.notify_all();
            return true;
        }
    }

    // Said where a refusal is, so the user learns that the response heard
    // is not all of the file; gone once one plays whole again.
    static void reportCut (Core& core, const Engine& engine, double rate)
    {
        if (engine.wasCut())
        {
            const double kHz = rate / 1000.0;
            const auto rateText = juce::approximatelyEqual (kHz, std::round (kHz))
                                      ? juce::String ((int) std::round (kHz))
                                      : juce::String (kHz, 1);
            core.refusal = core.source.name + " cut to " +
                           juce::String ((double) ConvolutionReverb::longestResponse / rate, 1) + " s: at most " +
                           juce::String (ConvolutionReverb::longestResponse) + " samples at " + rateText + " kHz";
            core.cutReported = true;
        }
        else if (core.cutReported)
        {
            core.refusal.clear();
            core.cutReported = false;
        }
    }

    static void publish (Core& core, Engine* engine)
    {
        if (auto* stale = core.ready.exchange (engine, std::memory_order_acq_rel))
            core.graveyard.push_back (stale);
        // The one it replaces comes back once its tail has rung out.
        if (core.held.load() != 0)
            core.watchRounds = std::max (core.watchRounds, watchRoundsFor (core.publishedLength, core.rate));
        core.publishedLength = engine->convolution.responseLength();
    }

    void serveLoad (Core& core, std::unique_lock<std::mutex>& guard)
    {
        Load load = std::move (core.loads.front());
        core.loads.pop_front();
        core.busy = true;
        const bool build = core.prepared && core.wanted.load();
        const double rate = core.rate;
        guard.unlock();

        auto decoded = decode (load);
        std::unique_ptr<Engine> engine;
        if (decoded.refusal.isEmpty() && build)
            engine = buildEngine (halls, decoded.response, rate, 0);
        load.audio.setSize (0, 0); // freed here, not under the lock

        guard.lock();
        core.busy = false;
        core.finishedUpTo = load.ticket;
        core.pendingLoads.store ((int) core.loads.size());
        if (decoded.refusal.isNotEmpty() || (build && engine == nullptr))
            core.cutReported = false;
        if (decoded.refusal.isNotEmpty())
            core.refusal = decoded.refusal;
        else if (build && engine == nullptr)
            core.refusal = load.name + " refused: not enough memory to prepare it";
        else
        {
            // Only now, with its engine built when one is heard, does the
            // response get its name.
            core.source = std::move (decoded.response);
            core.hasSource = true;
            core.name = core.source.name;
            core.builtIn = core.source.builtIn;
            core.refusal.clear();
            core.cutReported = false;
            core.lastAccepted = load.ticket;
            core.bumpGenerationLocked();
            // Built for a rate since changed by prepare, it goes; the next
            // round builds one at the new rate.
            if (engine != nullptr && juce::approximatelyEqual (rate, core.rate) && core.prepared)
            {
                engine->generation = core.generation;
                reportCut (core, *engine, rate);
                publish (core, engine.release());
            }
            else if (engine != nullptr)
                core.graveyard.push_back (engine.release());
        }
        core.changed.notify_all();
    }

    std::mutex registryLock;
    std::vector<std::shared_ptr<Core>> cores;
    HallCache halls; // the worker's own
    WakeSignal wake;
    std::atomic<bool> quit { false };
    std::thread thread;
};
} // namespace

ConvolutionReverb::ConvolutionReverb() : core (std::make_shared<Core>()) {}

void ConvolutionReverb::buryEnginesLocked()
{
    for (auto* e : { current, core->ready.exchange (nullptr) })
        if (e != nullptr)
            core->graveyard.push_back (e);
    for (auto& r : ringing)
        if (r.engine != nullptr)
            core->graveyard.push_back (std::exchange (r.engine, nullptr));
    current = nullptr;
}

ConvolutionReverb::~ConvolutionReverb()
{
    bool registered = false;
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        core->closed = true;
        core->loads.clear();
        registered = core->registered.load();
        buryEnginesLocked();
    }
    // The worker frees the engines and forgets the instance; a job of it still
    // under way finishes on the shared state, which goes with its last user.
    if (registered)
        Worker::get().poke (*core);
    else
        for (auto* e : core->graveyard)
            delete e;
}

void ConvolutionReverb::reportTo (const SharedText& name, const SharedText& refusal)
{
    const std::lock_guard<std::mutex> guard (core->lock);
    core->name.bindTo (name);
    core->refusal.bindTo (refusal);
}

namespace
{
void registerLocked (const std::shared_ptr<Core>& core)
{
    if (core->registered.load())
        return;
    core->registered.store (true);
    Worker::get().add (core);
}

std::uint64_t enqueue (const std::shared_ptr<Core>& core, Load load)
{
    std::uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        registerLocked (core);
        ticket = load.ticket = core->nextTicket++;
        // The newest load wins: one still waiting is never read.
        core->loads.clear();
        core->loads.push_back (std::move (load));
        core->pendingLoads.store ((int) core->loads.size());
    }
    Worker::get().poke (*core);
    return ticket;
}
} // namespace

std::uint64_t ConvolutionReverb::loadFile (const juce::File& file)
{
    Load load;
    load.kind = Load::file;
    load.path = file;
    load.name = file.getFileNameWithoutExtension();
    return enqueue (core, std::move (load));
}

std::uint64_t ConvolutionReverb::loadBuffer (juce::AudioBuffer<float> response, double sampleRate, bool trim,
                                             const juce::String& name)
{
    Load load;
    load.kind = Load::buffer;
    load.audio = std::move (response);
    load.rate = sampleRate;
    load.trim = trim;
    load.name = name;
    return enqueue (core, std::move (load));
}

std::uint64_t ConvolutionReverb::loadBuiltInHall (double sampleRate)
{
    {
        // With nothing on its way and no engine to build, the hall is taken
        // at once: a new instance costs the worker nothing.
        const std::lock_guard<std::mutex> guard (core->lock);
        const bool idle = core->loads.empty() && !core->busy;
        if (idle && core->hasSource && core->source.builtIn)
        {
            // Already the hall (at whatever rate it was made): nothing changes.
            const auto ticket = core->nextTicket++;
            core->finishedUpTo = core->lastAccepted = ticket;
            core->refusal.clear();
            return ticket;
        }
        if (idle && !core->wanted.load())
        {
            const auto ticket = core->nextTicket++;
            core->source = Response { nullptr, sampleRate, "Built-in Hall", true };
            core->hasSource = true;
            core->name = "Built-in Hall";
            core->builtIn = true;
            core->refusal.clear();
            core->finishedUpTo = core->lastAccepted = ticket;
            core->bumpGenerationLocked();
            return ticket;
        }
    }
    Load load;
    load.kind = Load::builtInHall;
    load.rate = sampleRate;
    load.name = "Built-in Hall";
    return enqueue (core, std::move (load));
}

ConvolutionReverb::Outcome ConvolutionReverb::outcome (std::uint64_t ticket) const
{
    const std::lock_guard<std::mutex> guard (core->lock);
    if (ticket > core->finishedUpTo)
        return Outcome::pending;
    return core->lastAccepted == ticket ? Outcome::accepted : Outcome::refused;
}

bool ConvolutionReverb::builtInHallInUse() const
{
    const std::lock_guard<std::mutex> guard (core->lock);
    return core->builtIn;
}

void ConvolutionReverb::prepare (double sampleRate, int maxBlock)
{
    bool poke = false;
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        registerLocked (core);
        const bool newRate = !core->prepared || !juce::approximatelyEqual (sampleRate, core->rate);
        core->rate = sampleRate;
        core->prepared = true;
        if (newRate)
        {
            core->bumpGenerationLocked();
            buryEnginesLocked();
            core->held.store (0);
        }
        poke = !core->graveyard.empty() || core->needsBuildLocked();
    }
    if (poke)
        Worker::get().poke (*core);
    ringOut.setSize (2, maxBlock);
    fadeLength = std::max (1, (int) std::lround (0.05 * sampleRate));
    reset();
}

void ConvolutionReverb::reset()
{
    if (current != nullptr)
        current->convolution.reset();
    dropRingingOutsideProcessing();
}

void ConvolutionReverb::dropRingingOutsideProcessing()
{
    if (std::none_of (ringing.begin(), ringing.end(), [] (const Ringing& r) { return r.engine != nullptr; }))
        return;
    bool dropped = false, registered = false;
    {
        const std::lock_guard<std::mutex> guard (core->lock);
        for (auto& r : ringing)
            if (r.engine != nullptr)
            {
                core->graveyard.push_back (std::exchange (r.engine, nullptr));
                dropped = true;
            }
        registered = core->registered.load();
    }
    if (dropped && registered)
        Worker::get().poke (*core);
}

void ConvolutionReverb::waitUntilCurrent()
{
    if (ringOut.getNumSamples() == 0)
    {
        // Not prepared: only the loads are waited for.
        std::unique_lock<std::mutex> guard (core->lock);
        core->changed.wait (guard, [this] { return core->settledLocked(); });
        return;
    }
    setHeard (true);
    {
        std::unique_lock<std::mutex> guard (core->lock);
        core->changed.wait (guard, [this] { return core->settledLocked(); });
    }
    reset(); // ends a ring-out under way
    takeReady (false);
    if (current != nullptr)
        current->convolution.reset();
    Worker::get().poke (*core); // frees the engine it replaced
}

void ConvolutionReverb::install (Engine* engine) noexcept
{
    current = engine;
    core->held.store (engine != nullptr ? engine->generation : 0);
}

bool ConvolutionReverb::retire (Engine* engine) noexcept
{
    for (auto& slot : core->retired)
    {
        Engine* none = nullptr;
        // The worker, watching for it, frees it: waking it from here would be
        // a system call on the audio thread.
        if (slot.compare_exchange_strong (none, engine, std::memory_order_acq_rel))
            return true;
    }
    return false; // kept until the worker has emptied a slot
}

void ConvolutionReverb::takeReady (bool keepTail, bool forced) noexcept
{
    Ringing* place = nullptr;
    if (keepTail && current != nullptr)
    {
        for (auto& r : ringing)
            if (r.engine == nullptr)
            {
                place = &r;
                break;
            }
        if (place == nullptr && (!forced || core->ready.load (std::memory_order_acquire) == nullptr))
            return; // taken over once a tail before it has rung out
        if (place == nullptr)
        {
            auto* nearest = &ringing[0];
            for (auto& r : ringing)
                if (r.left < nearest->left)
                    nearest = &r;
            if (!retire (nearest->engine))
                return;
            nearest->engine = nullptr;
            place = nearest;
        }
    }
    auto* engine = core->ready.exchange (nullptr, std::memory_order_acq_rel);
    if (engine == nullptr)
        return;
    if (place != nullptr)
    {
        // From here on it hears silence: what it still gives is its tail.
        *place = { current, current->convolution.responseLength(), 0, ++takeovers };
        if (std::none_of (ringing.begin(), ringing.end(), [] (const Ringing& r) { return r.engine == nullptr; }))
        {
            Ringing* oldest = nullptr;
            for (auto& r : ringing)
                if (r.fadeLeft == 0 && r.left > 0 && (oldest == nullptr || r.order < oldest->order))
                    oldest = &r;
            if (oldest != nullptr)
            {
                oldest->fadeLeft = fadeLength;
                oldest->left = std::min (oldest->left, fadeLength);
            }
        }
    }
    else if (current != nullptr && !retire (current))
    {
        // Given back once a slot is free; its tail is not heard.
        for (auto& r : ringing)
            if (r.engine == nullptr)
            {
                r = { current, 0, 0, ++takeovers };
                break;
            }
    }
    install (engine);
}

void ConvolutionReverb::setHeard (bool heard)
{
    // No lock: a host automating the reverb calls this on its audio thread,
    // where only the wake-up itself enters the kernel, once per switch.
    if (core->wanted.exchange (heard) == heard)
        return;
    // Before the first prepare or load there is nothing to build or free.
    if (core->registered.load())
        Worker::get().poke (*core);
}

bool ConvolutionReverb::isReady() const noexcept
{
    return current != nullptr;
}

bool ConvolutionReverb::takeOverIfReady() noexcept
{
    if (current == nullptr)
        takeReady (false);
    return current != nullptr;
}

void ConvolutionReverb::idle() noexcept
{
    if (core->wanted.load (std::memory_order_relaxed))
        return;
    // No longer heard: the engines go back to the worker, which builds a new
    // one when the convolution is heard again.
    for (auto& r : ringing)
        if (r.engine != nullptr && retire (r.engine))
            r = {};
    if (current != nullptr && retire (current))
        install (nullptr);
}

void ConvolutionReverb::process (float* left, float* right, int n) noexcept
{
    n = std::min (n, ringOut.getNumSamples());
    if (n <= 0)
        return;

    if (waitsForEngine.load (std::memory_order_relaxed))
    {
        // Offline only: a render hears exactly the response it asked for,
        // from its first sample, and the one before it rings out as live.
        const auto target = core->target.load();
        if (core->pendingLoads.load() > 0 ||
            (core->wanted.load() && core->held.load() != target && core->failed.load() != target))
        {
            {
                std::unique_lock<std::mutex> guard (core->lock);
                core->changed.wait (guard, [this] { return core->settledLocked(); });
            }
            takeReady (true, true);
            Worker::get().poke (*core); // offline, a system call here is no harm
        }
    }
    else
    {
        takeReady (true);
    }

    if (current != nullptr)
        current->convolution.process (left, right, n);
    else
    {
        // No engine (not built yet, or it could not be): silence.
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
    }

    float* tailL = ringOut.getWritePointer (0);
    float* tailR = ringOut.getWritePointer (1);
    for (auto& r : ringing)
    {
        if (r.engine == nullptr)
            continue;
        if (r.left > 0)
        {
            std::fill (tailL, tailL + n, 0.0f);
            std::fill (tailR, tailR + n, 0.0f);
            r.engine->convolution.process (tailL, tailR, n);
            if (r.fadeLeft > 0)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float gain = (float) std::max (0, r.fadeLeft - i) / (float) fadeLength;
                    tailL[i] *= gain;
                    tailR[i] *= gain;
                }
                r.fadeLeft = std::max (0, r.fadeLeft - n);
            }
            juce::FloatVectorOperations::add (left, tailL, n);
            juce::FloatVectorOperations::add (right, tailR, n);
            r.left = std::max (0, r.left - n);
        }
        if (r.left == 0 && retire (r.engine))
            r = {};
    }
}

int ConvolutionReverb::currentLength() const noexcept
{
    return current != nullptr ? current->convolution.responseLength() : 0;
}

std::uint64_t ConvolutionReverb::workerWakeUps() noexcept
{
    return Worker::get().wakeUps.load();
}

void ConvolutionReverb::setFileReaderForTests (FileReader reader)
{
    const std::lock_guard<std::mutex> guard (fileReaderLock());
    fileReaderForTests() = std::move (reader);
}

} // namespace pv
