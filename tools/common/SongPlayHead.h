#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace orlune
{

// A host's transport for our own hosts and benchmarks: a steady tempo in 4/4,
// playing from beat 0, its position following the processed samples (the
// caller moves it on after each block), so beat-locked Motion and the
// beat-driven Duck hear a running song.
class SongPlayHead : public juce::AudioPlayHead
{
public:
    SongPlayHead() = default;
    SongPlayHead (double tempo, double rate) : sampleRate (rate), bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition (ppqOverride ? *ppqOverride : (double) position * bpm / 60.0 / sampleRate);
        info.setIsPlaying (playing);
        return info;
    }

    void advance (int samples) noexcept { position += samples; }

    double sampleRate = 48000.0; // Hz
    double bpm = 120.0;
    bool playing = true;
    juce::int64 position = 0; // samples since beat 0
    // When set, reported instead of the position that follows the samples
    // (a host's broken transport: NaN or infinite).
    std::optional<double> ppqOverride;
};

} // namespace orlune
