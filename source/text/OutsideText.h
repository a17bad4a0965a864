#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace pv
{

// The one way in for XML text that we did not write ourselves: a host's saved
// state, a chain file, the shared link file. Such text reaches the
// framework's XML parser only when it is small, shallow and plain enough for
// the parser and for everything built from its result: the parser recurses
// once per level (a few thousand levels overflow a host thread's stack), the
// tree built from many levels or attributes costs the square of their number
// to convert and to write again, and a file can be a pipe, a device or
// gigabytes long.
struct TextLimits
{
    size_t maxBytes;
    int maxDepth = 32;        // our documents are two levels deep
    int maxElements = 4096;   // a state has 62; a link file one per running instance
    int maxAttributes = 8192; // a state has 124; a link member 4
};

// A chain file and a host's state are about 5 KB (61 parameters); a link file
// holds one short line per running instance. The caps leave a hundred times
// that, and keep the parser's slowest text (an attribute made of entities,
// which it appends one character at a time) under a tenth of a second.
inline constexpr TextLimits chainFileLimits { 512 * 1024 };
inline constexpr TextLimits hostStateLimits { 512 * 1024 };
inline constexpr TextLimits linkFileLimits { 256 * 1024 };

// The bytes as text, decoded as the framework's file-based XML reading does:
// UTF-16 with a byte-order mark (big or little endian), otherwise UTF-8 with
// or without one; the text ends at the first NUL. Nothing when the text is too
// large, not well-formed (a lone UTF-16 surrogate, malformed UTF-8), or fails
// isParseableXmlText or fitsTextLimits; then `whyNot`, when given, says why
// in the lower case of a message ("it holds more than 4096 elements").
std::optional<juce::String> acceptOutsideText (const void* data, size_t size, const TextLimits& limits,
                                               juce::String* whyNot = nullptr);

// The same for a file: a regular file only, at most limits.maxBytes long.
std::optional<juce::String> readOutsideText (const juce::File& file, const TextLimits& limits,
                                             juce::String* whyNot = nullptr);

// "512 KB": a size cap as the reasons above name it.
juce::String sizeLimitText (size_t maxBytes);

// True when the framework's XML parser, reading this text, would nest at most
// maxDepth elements, make at most maxElements elements and read at most
// maxAttributes attributes, and would not be sent down one of its slow or
// unsafe paths: a document type (its entities expand into markup), an entity
// other than the five standard ones and character references to real
// characters, or an entity with no ';' after it (the parser searches the rest
// of the text for one at every such '&'). The text is walked the way the
// parser walks it, without recursion, so the walk itself costs one pass.
bool fitsTextLimits (const juce::String& text, const TextLimits& limits, juce::String* whyNot = nullptr);

} // namespace pv
