#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace orlune
{

// The checks orlune-render makes on the files it reads and writes before any
// rendering starts, so a mistake costs a moment, not a render. Each throws
// std::runtime_error with a one-line message.

// True when both names lead to one file: the same device and inode for files
// that exist (so symbolic and hard links count), otherwise the same folder and
// name.
bool isSameFile (const juce::File& a, const juce::File& b);

// The device and inode of an existing file as text, "" for none: one key for
// every name of a file.
juce::String fileIdentity (const juce::File& file);

// A folder that exists and takes new files.
void checkWritableFolder (const juce::File& dir);

// A file that may be written: its path and name fit the system's limits, its
// folder exists and takes new files, it is no folder itself, and if it exists
// it is a regular file that is not read-only; through a symbolic link, the
// folder of the file it names takes new files too. `what` names the file in
// the message ("output", "chain file").
void checkWritableTarget (const juce::File& file, const juce::String& what);

// Opens a regular file for reading without ever blocking (a FIFO or a device is
// refused, not opened for good), with the system's reason when it cannot be.
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

// A reader for the audio in the file, found by its content (WAV, AIFF, FLAC, as
// the framework's readers know them). When none reads it, says why: a sample
// format no reader supports, a damaged header, or no audio file at all.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file);

// "" when the reader's format is the one the file's extension names, otherwise
// a note such as "holds FLAC audio, not WAV; read as FLAC".
juce::String formatMismatchNote (const juce::File& file, const juce::AudioFormatReader& reader);

} // namespace orlune
