#pragma once

#include "FxChain/PartitionedConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace pv
{

// The convolution reverb's engine and its impulse responses.
//
// A response reaches it as a request (a decoded buffer with its sample rate,
// or a file to read) and is prepared as the framework's convolution prepares
// one: at most two channels, trimmed of what lies below -80 dB at either end
// when asked, resampled to the processing rate, normalised so that its
// loudest channel has an energy of 1/64. A background thread of its own does
// that and builds a PartitionedConvolution; the audio thread takes the new
// engine over between two calls and crossfades to it over 50 ms (the old one
// keeps convolving meanwhile), and hands the old one back to that thread to
// be freed. Nothing on the audio thread allocates, frees, locks or waits.
//
// prepare, reset and waitUntilCurrent run on the message thread outside
// block processing; forward and process on the audio thread.
class ConvolutionReverb
{
public:
    struct Request
    {
        juce::File file;                   // a file to read (trimmed), or
        juce::AudioBuffer<float> response; // a decoded response when file is empty
        double rate = 0.0;
        bool trim = false;
    };

    ConvolutionReverb();
    ~ConvolutionReverb();

    // Builds the engine for the response given last, at this rate, and makes
    // it current at once with a clear tail.
    void prepare (double sampleRate, int maxBlock);
    void reset();

    // Takes the request over (swapping it with an empty one) unless the
    // previous one is still waiting for the background thread; returns
    // whether it did.
    bool forward (Request& request) noexcept;

    // Convolves n <= maxBlock samples of both channels in place.
    void process (float* left, float* right, int n) noexcept;

    // Prepares a forwarded request here and now, and makes the newest engine
    // current without a crossfade, its tail clear.
    void waitUntilCurrent();

    // Samples in the current engine's response (0 before the first prepare).
    int currentLength() const noexcept { return current != nullptr ? current->responseLength() : 0; }

private:
    void run();
    bool takeInboxLocked();
    std::unique_ptr<PartitionedConvolution> buildLocked() const;
    void publish (std::unique_ptr<PartitionedConvolution> engine);
    void freeRetired();

    // Shared by the background thread, prepare and waitUntilCurrent.
    std::mutex buildLock;
    juce::AudioBuffer<float> source; // channel-fixed and trimmed, at sourceRate
    double sourceRate = 0.0;
    bool hasSource = false;
    double rate = 44100.0;
    bool prepared = false;

    // Audio thread -> background thread: one request at a time.
    Request inbox;
    std::atomic<bool> inboxFull { false };
    // Background thread -> audio thread: the newest engine not taken yet.
    std::atomic<PartitionedConvolution*> ready { nullptr };
    // Audio thread -> background thread: an engine to free.
    std::atomic<PartitionedConvolution*> retired { nullptr };

    // Audio thread only (and prepare, outside processing).
    std::unique_ptr<PartitionedConvolution> current, previous;
    bool fading = false;
    juce::LinearSmoothedValue<float> fade;
    juce::AudioBuffer<float> fadeGain, previousOut;

    sem_t wake;
    std::atomic<bool> quit { false };
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (ConvolutionReverb)
};

} // namespace pv
