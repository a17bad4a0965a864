#pragma once

#include <cstddef>

namespace pv
{

// The gate in front of the framework's XML parser for text that we did not
// write ourselves: a host's saved state, a chain file, the shared link file.
// The parser has two faults that such text can reach; these checks refuse
// the text that would, and nothing that our own writers produce.

// True when the bytes up to the first NUL (or all of them) are well-formed
// UTF-8: every lead byte followed by exactly its continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
//
// The framework's own CharPointer_UTF8::isValidString is not enough: it never
// looks at the bits of the bytes after a lead byte, so it accepts "\xce\xce"
// or "\xc3<". On such text the parser counts characters one way (stopping at
// a byte that does not continue the sequence) and steps over them another
// (skipping as many bytes as the lead byte announces, whatever they are), and
// a "skip to the '>'" lands past the end of the text.
bool isStrictUtf8 (const void* data, size_t size) noexcept;

// True for strict UTF-8 (above) with no processing instruction ("<?") from
// the first element on. Inside an element, a processing instruction followed
// by text sends the parser round in a loop that never ends: it skips the
// instruction as if it were white space, finds text, steps back to read the
// text and stops at the instruction's '<'. An XML declaration at the start
// stays allowed.
bool isParseableXmlText (const void* data, size_t size) noexcept;

} // namespace pv
