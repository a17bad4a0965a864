/*
 * Turns impulse responses into convolution engines on a background thread and swaps them into
 * running audio. A request travels through three one-slot atomics: forward fills the inbox, run
 * takes it, builds an engine and puts it in ready, and process picks that up, crossfades to it and
 * passes the old engine back through retired. The lock covers the stored response and the
 * building, and process never takes it. prepare and waitUntilCurrent do the same building on their
 * caller's thread and install the result without a fade, so neither may overlap process.
 */
#include "FxChain/ConvolutionReverb.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>

namespace pv
{

namespace
{
// The response preparation of the framework's convolution, step by step, so
// that a response sounds here exactly as it would there.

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

// Cuts what lies below -80 dB in every channel at the start and at the end.
juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buf)
{
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const int channels = buf.getNumChannels();
    const int samples = buf.getNumSamples();
    const auto audible = [threshold] (float s) { return std::abs (s) >= threshold; };

    // Both counts start at the full length and shrink to the smallest over the channels, so a
    // sample is cut where every channel is quiet and the channels stay aligned. With 200 quiet
    // samples in front and 300 behind, 1000 samples become 500.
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

    // Without this case a wholly quiet response would be counted twice, from the front and from
    // the back, and the copy below would start past its end.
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
    // One factor for all channels keeps their balance. An energy of 4 gives 0.125 / 2 = 0.0625,
    // and 4 * 0.0625^2 is 1/64. A nearly silent response stays as it is, which also avoids
    // dividing by zero.
    const float factor = loudest < 1.0e-8f ? 1.0f : 0.125f / std::sqrt (loudest);
    for (int ch = 0; ch < buf.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buf.getWritePointer (ch), factor, samples);
}

// The framework's resampler, run over the whole response.
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& buf, double from, double to)
{
    if (juce::approximatelyEqual (from, to))
        return buf;

    // Input samples used per output sample: from 96000 to 48000 Hz the ratio is 2, and 1000
    // samples become 500.
    const double ratio = from / to;
    // The memory source refers to this copy rather than taking its own, so the copy has to outlive
    // the resampling.
    juce::AudioBuffer<float> original = buf;
    juce::MemoryAudioSource memory (original, false);
    juce::ResamplingAudioSource resampler (&memory, false, buf.getNumChannels());
    const int finalSize = juce::roundToInt (std::max (1.0, buf.getNumSamples() / ratio));
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (finalSize, from);

    juce::AudioBuffer<float> result (buf.getNumChannels(), finalSize);
    resampler.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
    return result;
}

// A file's first two channels at its full length, as the framework reads it.
bool readFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The buffer counts samples in int, so a longer file is refused before the casts below.
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;
    buffer.setSize (juce::jlimit (1, 2, (int) reader->numChannels), (int) reader->lengthInSamples);
    if (!reader->read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, buffer.getNumSamples()))
        return false;
    rate = reader->sampleRate;
    return true;
}
} // namespace

ConvolutionReverb::ConvolutionReverb()
{
    // The semaphore must exist before the thread starts, because run waits on it at once.
    sem_init (&wake, 0, 0);
    fade.setCurrentAndTargetValue (1.0f);
    worker = std::thread ([this] { run(); });
}

ConvolutionReverb::~ConvolutionReverb()
{
    // The flag is set before the post, so the woken thread sees it. Joining before the deletes
    // ensures that nothing can be published into ready afterwards.
    quit.store (true);
    sem_post (&wake);
    worker.join();
    delete ready.exchange (nullptr);
    delete retired.exchange (nullptr);
    sem_destroy (&wake);
}

void ConvolutionReverb::run()
{
    while (!quit.load())
    {
        // The audio thread hands over requests and retired engines through
        // atomics alone (posting a semaphore may enter the kernel), so this
        // thread looks for them every 10 ms; only quitting wakes it early.
        timespec until {};
        clock_gettime (CLOCK_REALTIME, &until);
        until.tv_nsec += 10 * 1000 * 1000;
        // The wait takes an absolute time whose nanoseconds must stay below one second: 995 ms
        // plus 10 ms carries over into the next second and 5 ms.
        if (until.tv_nsec >= 1000 * 1000 * 1000)
        {
            until.tv_sec += 1;
            until.tv_nsec -= 1000 * 1000 * 1000;
        }
        sem_timedwait (&wake, &until);
        if (quit.load())
            break;

        freeRetired();
        const std::lock_guard<std::mutex> lock (buildLock);
        // The inbox is emptied even before the first prepare; the response is then stored, and
        // prepare builds it once the rate is known.
        if (takeInboxLocked() && prepared)
            publish (buildLocked());
    }
}

bool ConvolutionReverb::takeInboxLocked()
{
    if (!inboxFull.load (std::memory_order_acquire))
        return false;
    Request request;
    // The swap leaves an empty request behind, so forward later hands its caller nothing that
    // holds memory. The slot reopens before the slow decoding, and another request can queue
    // meanwhile.
    std::swap (request, inbox);
    inboxFull.store (false, std::memory_order_release);

    try
    {
        juce::AudioBuffer<float> buffer;
        double bufferRate = request.rate;
        bool trim = request.trim;
        if (request.file != juce::File())
        {
            // A file that cannot be read keeps the response there is.
            if (!readFile (request.file, buffer, bufferRate))
                return false;
            trim = true;
        }
        else
        {
            // Written this way round, the test also turns away a NaN rate.
            if (!(bufferRate > 0.0))
                return false;
            buffer = std::move (request.response);
        }
        auto fixed = fixChannels (buffer);
        source = trim ? trimmed (fixed) : std::move (fixed);
        sourceRate = bufferRate;
        hasSource = true;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::unique_ptr<PartitionedConvolution> ConvolutionReverb::buildLocked() const
{
    if (!hasSource)
        return nullptr;
    try
    {
        // Resampling starts from the stored response at its own rate, so repeated rate changes do
        // not add up their losses.
        auto response = resampled (source, sourceRate, rate);
        normalise (response);
        return std::make_unique<PartitionedConvolution> (response);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

void ConvolutionReverb::publish (std::unique_ptr<PartitionedConvolution> engine)
{
    if (engine != nullptr)
        delete ready.exchange (engine.release(), std::memory_order_acq_rel); // one not taken yet is stale
}

void ConvolutionReverb::freeRetired()
{
    delete retired.exchange (nullptr, std::memory_order_acq_rel);
}

void ConvolutionReverb::prepare (double sampleRate, int maxBlock)
{
    std::unique_ptr<PartitionedConvolution> engine;
    bool haveResponse = false;
    {
        const std::lock_guard<std::mutex> lock (buildLock);
        rate = sampleRate;
        prepared = true;
        takeInboxLocked();
        engine = buildLocked();
        haveResponse = hasSource;
        // An engine still waiting here may have been built for the earlier rate. Publishing
        // happens under the same lock, so none can slip in after this.
        delete ready.exchange (nullptr);
    }
    freeRetired();
    // With no response at all, current becomes null and process passes the input through dry.
    if (engine != nullptr || !haveResponse)
        current = std::move (engine);
    else if (current != nullptr)
        current->reset(); // the rebuild failed: keep what there is
    previous.reset();
    fading = false;
    fade.reset (sampleRate, 0.05);
    fade.setCurrentAndTargetValue (1.0f);
    fadeGain.setSize (1, maxBlock);
    previousOut.setSize (2, maxBlock);
}

void ConvolutionReverb::reset()
{
    if (current != nullptr)
        current->reset();
    previous.reset();
    fading = false;
    fade.setCurrentAndTargetValue (1.0f);
}

bool ConvolutionReverb::forward (Request& request) noexcept
{
    if (inboxFull.load (std::memory_order_acquire))
        return false;
    // A swap moves pointers only: nothing is allocated or freed here.
    std::swap (inbox, request);
    inboxFull.store (true, std::memory_order_release);
    return true;
}

void ConvolutionReverb::waitUntilCurrent()
{
    std::unique_ptr<PartitionedConvolution> engine;
    {
        const std::lock_guard<std::mutex> lock (buildLock);
        if (!prepared)
            return;
        if (takeInboxLocked())
            publish (buildLocked());
        // This also collects an engine the background thread had published earlier, even when the
        // inbox was empty.
        engine.reset (ready.exchange (nullptr, std::memory_order_acq_rel));
    }
    freeRetired();
    if (engine == nullptr)
        return;
    current = std::move (engine);
    previous.reset();
    fading = false;
    fade.setCurrentAndTargetValue (1.0f);
}

void ConvolutionReverb::process (float* left, float* right, int n) noexcept
{
    // Before the first prepare the gain buffer is empty, so the call returns with the audio
    // untouched.
    n = std::min (n, fadeGain.getNumSamples());
    if (n <= 0)
        return;

    // A further engine waits in ready until the old one has been handed back, so at most two
    // convolve at once.
    if (!fading && previous == nullptr)
    {
        if (auto* engine = ready.exchange (nullptr, std::memory_order_acq_rel))
        {
            previous = std::move (current);
            current.reset (engine);
            fading = true;
            // The gain belongs to the old engine: it jumps to 1, then ramps to 0.
            fade.setCurrentAndTargetValue (1.0f);
            fade.setTargetValue (0.0f);
        }
    }

    if (!fading)
    {
        if (current != nullptr)
            current->process (left, right, n);
    }
    else
    {
        // The old engine (or the dry input, before any response) fades out
        // while the new one fades in, both fed the same input.
        float* gain = fadeGain.getWritePointer (0);
        for (int i = 0; i < n; ++i)
            gain[i] = fade.getNextValue();

        float* oldL = previousOut.getWritePointer (0);
        float* oldR = previousOut.getWritePointer (1);
        // The input is copied first because the new engine overwrites left and right in place.
        std::copy (left, left + n, oldL);
        std::copy (right, right + n, oldR);
        if (previous != nullptr)
            previous->process (oldL, oldR, n);
        if (current != nullptr)
            current->process (left, right, n);
        for (int i = 0; i < n; ++i)
        {
            const float rest = 1.0f - gain[i];
            left[i] = left[i] * rest + oldL[i] * gain[i];
            right[i] = right[i] * rest + oldR[i] * gain[i];
        }
        if (!fade.isSmoothing())
            fading = false;
    }

    if (!fading && previous != nullptr)
    {
        PartitionedConvolution* none = nullptr;
        // If the slot is still occupied, previous stays owned here, idle, and the next call tries
        // again. Ownership is released after the exchange succeeds, so the engine is freed once.
        if (retired.compare_exchange_strong (none, previous.get(), std::memory_order_acq_rel))
            previous.release();
    }
}

} // namespace pv
