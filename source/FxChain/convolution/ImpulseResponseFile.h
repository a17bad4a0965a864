#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace pv
{

// -80 dBFS: the convolution trims everything quieter from both ends of a
// response, and a file with nothing as loud is refused as silent.
inline const float responseTrimLevel = juce::Decibels::decibelsToGain (-80.0f);

// How many frames a reader can really deliver from a file of fileBytes. A
// header may claim any length (a 4 KB WAV can claim 512 MB), and the
// framework's readers believe it and deliver silence for the rest. WAV and
// AIFF store every frame in numChannels * bitsPerSample / 8 bytes, so the
// file's size bounds them exactly; FLAC compresses, and the bound allows
// 1024 frames a byte, well past what its encoders reach even on digital
// silence (a 4096-frame block takes a dozen bytes or more).
juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// The audio of a file, or the reason there is none we can use.
struct AudioFileContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::String refusal; // empty when audio holds the file's audio

    explicit operator bool() const { return refusal.isEmpty(); }
};

// An impulse response read whole from a regular WAV, AIFF or FLAC file (told
// by its first bytes, before any decoder sees it): its
// first two channels at its own rate. Refused, with a short reason for the
// user: a file that cannot be opened or is no such audio file, one whose
// header claims more audio than the file holds, one that is empty, longer
// than 30 s, at a rate outside 8 kHz to 768 kHz, silent (nothing reaches
// -80 dBFS, the level the convolution trims to, so nothing would be left) or
// that holds samples that are not finite. Runs on the calling thread (the
// convolution's worker); the length bound keeps what the worker later
// prepares from it (resampled to the processing rate) within a few hundred
// megabytes.
AudioFileContents readImpulseResponseFile (const juce::File& file);

} // namespace pv
