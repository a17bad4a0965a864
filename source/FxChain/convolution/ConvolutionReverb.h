#pragma once

#include "FxChain/convolution/ImpulseResponseFile.h"
#include "FxChain/convolution/PartitionedConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

namespace pv
{

// A line of text that one thread writes and others read, each under its
// lock. Copies share the text: the convolution's background worker writes
// the response's name into the same cell the window reads.
class SharedText
{
public:
    explicit SharedText (const juce::String& initial = {}) : cell (std::make_shared<Cell>()) { cell->text = initial; }

    juce::String get() const
    {
        const std::lock_guard<std::mutex> guard (cell->lock);
        return cell->text;
    }
    operator juce::String() const { return get(); }
    SharedText& operator= (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (cell->lock);
        cell->text = text;
        return *this;
    }
    SharedText& operator= (const char* text) { return *this = juce::String (text); }

    bool operator== (const juce::String& other) const { return get() == other; }
    bool operator== (const char* other) const { return get() == other; }
    bool operator!= (const juce::String& other) const { return get() != other; }
    bool operator!= (const char* other) const { return get() != other; }
    bool isEmpty() const { return get().isEmpty(); }
    bool isNotEmpty() const { return get().isNotEmpty(); }
    bool startsWith (const juce::String& start) const { return get().startsWith (start); }
    bool contains (const juce::String& part) const { return get().contains (part); }
    void clear() { *this = juce::String(); }

    friend std::ostream& operator<< (std::ostream& out, const SharedText& t) { return out << t.get().toStdString(); }
    friend juce::String& operator<< (juce::String& out, const SharedText& t) { return out << t.get(); }
    friend juce::String operator+ (const char* a, const SharedText& b) { return a + b.get(); }
    friend juce::String operator+ (const juce::String& a, const SharedText& b) { return a + b.get(); }
    friend juce::String operator+ (const SharedText& a, const char* b) { return a.get() + b; }
    friend juce::String operator+ (const SharedText& a, const juce::String& b) { return a.get() + b; }

    // Copies share the cell; assigning one text to another copies the text.
    SharedText (const SharedText&) = default;
    SharedText& operator= (const SharedText& other) { return *this = other.get(); }
    // From now on this one reads and writes the other's cell.
    void bindTo (const SharedText& other) { cell = other.cell; }

private:
    struct Cell
    {
        std::mutex lock;
        juce::String text;
    };
    std::shared_ptr<Cell> cell;
};

// The convolution reverb's engine and its impulse responses.
//
// A response is prepared much as the framework's convolution prepares one: at most
// two channels, trimmed of what lies below -80 dB at either end when asked,
// resampled to the processing rate (band-limited, resampleResponse; the
// built-in hall is made at that rate instead), cut to longestResponse there,
// normalised so that its loudest channel has an energy of 1/64. One
// background worker per process, shared by every
// instance, reads and checks files, decodes them, prepares responses, builds
// the PartitionedConvolution engines and frees the old ones; it sleeps until
// there is work and never polls. The audio thread takes a new engine over
// between two calls: from then on the new one hears the input and the old one
// hears silence, and their outputs add, so the old response's tail rings out
// in full while the new one builds up its own (a crossfade would cut the tail
// and leave the new engine without the history a reverb's level rests on).
// Both are normalised alike, so no gain moves; an input that stops is heard
// through the convolution as a continuous ending, so nothing steps either.
// Once its response has passed, the old engine goes back to the worker.
// Nothing on the audio thread allocates, frees, locks or waits (except
// offline, see setOffline).
//
// An engine exists only while the convolution is heard (setHeard): the worker
// builds it, and the audio thread gives it back in the first idle call once
// it is no longer heard. Until it is ready the wet path is silent. The audio
// thread never wakes the worker (that would be a system call there): after a
// handover the worker looks for the engine coming back for a few seconds.
//
// Every job the worker runs holds the state it works on itself, so a job
// that outlives the reverb (a slow file, a long build) finishes with nothing
// freed under it, and the destructor waits for nothing.
//
// Loads, outcome, setHeard, prepare, reset and waitUntilCurrent run on any
// thread but the audio thread (prepare, reset and waitUntilCurrent outside
// block processing); isReady, idle and process on the audio thread.
class ConvolutionReverb
{
public:
    ConvolutionReverb();
    ~ConvolutionReverb();

    // The texts the worker keeps up to date: the name of the response that
    // plays (or would play, while the convolution is not heard), and why the
    // last file was refused ("Room.wav refused: silent"), empty once a
    // response was loaded after it; or, while it plays cut at this rate, that
    // it was ("Hall.wav cut to 7.5 s: at most 5760000 samples at 768 kHz").
    void reportTo (const SharedText& name, const SharedText& refusal);

    // The most samples a response keeps at the processing rate: 30 s at
    // 192 kHz, so a file the reader takes is never cut up to 192 kHz. The
    // engine's cost per sample hardly grows with the length any more, but its
    // memory does (about 32 bytes a sample, 185 MB here, and up to six
    // engines live while tails ring out), and so does the time it takes the
    // worker to build; above 192 kHz a longer response is cut there, with a
    // 10 ms fade-out.
    static constexpr int longestResponse = 5760000;

    // Each returns a ticket for outcome. A later load replaces an earlier one.
    // A file is read and checked on the worker (readImpulseResponseFile);
    // one that holds no usable response keeps the response there is.
    std::uint64_t loadFile (const juce::File& file);
    // A decoded response with its rate; trim takes a file's silent ends off.
    std::uint64_t loadBuffer (juce::AudioBuffer<float> response, double rate, bool trim,
                              const juce::String& name = "Response");
    // The built-in hall generated at `rate` (made once per process and rate,
    // shared read-only by every instance, and only once an engine needs it).
    std::uint64_t loadBuiltInHall (double rate);

    enum class Outcome
    {
        pending,
        accepted, // it plays, or will once the convolution is heard
        refused
    };
    Outcome outcome (std::uint64_t ticket) const;
    bool builtInHallInUse() const;

    // Asks for an engine at this rate when the rate changes (the worker
    // builds it; meanwhile the wet path is silent), else clears the tail.
    void prepare (double sampleRate, int maxBlock);
    void reset();

    // Offline: the audio thread waits for the worker whenever the response it
    // should hear is not ready (an offline render must not start silent).
    void setOffline (bool offline) noexcept { waitsForEngine.store (offline); }
    bool isOffline() const noexcept { return waitsForEngine.load (std::memory_order_relaxed); }

    // Waits until every load so far is read and its engine built, and makes
    // the newest engine current at once, its tail clear and no old one ringing.
    void waitUntilCurrent();

    // [any thread; the owner's parameter listener] Whether the convolution is
    // heard (the reverb on, its type Convolution). Heard, the worker builds
    // the engine; no longer heard, the audio thread gives it back in its next
    // idle call.
    void setHeard (bool heard);
    // [audio thread] The engine is there (a switch to the convolution can
    // wait for this before it fades in).
    bool isReady() const noexcept;
    // [audio thread] Takes over an engine the worker has finished when there
    // is none yet, at once and without a fade (the caller fades the reverb
    // over to it); true once there is an engine.
    bool takeOverIfReady() noexcept;
    // [audio thread] A call in which the convolution is not processed.
    void idle() noexcept;
    // [audio thread] Convolves n <= maxBlock samples of both channels in place.
    void process (float* left, float* right, int n) noexcept;

    // Samples in the current engine's response (0 without one).
    int currentLength() const noexcept;

    // For tests and benchmarks: how often the worker woke, and a stand-in for
    // the file reader (empty restores readImpulseResponseFile).
    static std::uint64_t workerWakeUps() noexcept;
    using FileReader = std::function<AudioFileContents (const juce::File&)>;
    static void setFileReaderForTests (FileReader reader);

    struct Core;
    struct Engine;

private:
    void install (Engine* engine) noexcept;
    bool retire (Engine* engine) noexcept;
    // Ring out: the current engine keeps sounding its tail; otherwise it goes
    // at once. Forced, a ring-out with no free place makes room by cutting
    // the tail nearest its end.
    void takeReady (bool keepTail, bool forced = false) noexcept;
    void dropRingingOutsideProcessing();
    // [under core->lock, outside processing] Every engine of this instance,
    // current, ready or ringing, goes to the worker to be freed.
    void buryEnginesLocked();

    std::shared_ptr<Core> core;

    // Audio thread only (and prepare, reset, waitUntilCurrent outside processing).
    Engine* current = nullptr;
    // Engines replaced while their tails still sound, fed silence. When a
    // takeover fills the last place, the tail that has rung longest fades out
    // over 50 ms, so a quick run of reloads waits at most that long.
    static constexpr int ringPlaces = 4;
    struct Ringing
    {
        Engine* engine = nullptr;
        int left = 0;            // samples of its tail still to come; 0 once only waiting to be given back
        int fadeLeft = 0;        // samples of its fade-out still to come; 0 while not fading
        std::uint64_t order = 0; // of its takeover: the lowest has rung longest
    };
    std::array<Ringing, ringPlaces> ringing {};
    std::uint64_t takeovers = 0;
    int fadeLength = 1;
    juce::AudioBuffer<float> ringOut;
    std::atomic<bool> waitsForEngine { false };

    JUCE_DECLARE_NON_COPYABLE (ConvolutionReverb)
};

} // namespace pv
