/*
 * Turns bytes from outside into a string only if the XML parser can take them at a bounded cost.
 * readOutsideText reads a file and passes its bytes to acceptOutsideText, which checks the size,
 * decodes to UTF-8, cuts at the first NUL, checks the encoding and the processing instructions,
 * and then calls fitsTextLimits. That last step runs a ParserWalk, which moves one cursor through
 * the text as the parser would and counts levels, elements and attributes. The order matters: each
 * check relies on what the earlier ones have ruled out. The first failure ends the work with a
 * reason for the caller.
 */
#include "text/OutsideText.h"

#include "files/RegularFile.h"
#include "text/XmlText.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace pv
{

namespace
{
// The lead byte tells the length and holds the top bits; each further byte holds six more. U+20AC
// takes the three-byte branch: 0xe0 | 2, 0x80 | 0x02, 0x80 | 0x2c, so e2 82 ac. Surrogates and
// values above U+10FFFF are not checked here, so the caller must not pass them.
void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

// UTF-16 after its byte-order mark, as UTF-8, up to the first NUL; nothing
// for a surrogate without its partner. (The framework takes every unit for a
// character of its own, pairs included, and would make malformed UTF-8.)
std::optional<std::string> utf16ToUtf8 (const std::uint8_t* s, size_t size, bool bigEndian)
{
    std::string out;
    // Enough for the worst case: a two-byte unit becomes at most three bytes, and a four-byte pair
    // stays at four.
    out.reserve (size + size / 2);
    const auto unit = [&] (size_t k) -> std::uint32_t {
        return bigEndian ? (std::uint32_t) (s[2 * k] << 8 | s[2 * k + 1])
                         : (std::uint32_t) (s[2 * k + 1] << 8 | s[2 * k]);
    };
    const size_t units = size / 2; // a last odd byte is no character, as for the framework
    for (size_t k = 0; k < units; ++k)
    {
        std::uint32_t c = unit (k);
        if (c == 0)
            break;
        // A low surrogate can only be met here without its high one, since the pair branch below
        // consumes both units.
        if (c >= 0xdc00 && c <= 0xdfff)
            return std::nullopt;
        if (c >= 0xd800 && c <= 0xdbff)
        {
            if (k + 1 >= units)
                return std::nullopt;
            const auto low = unit (++k);
            if (low < 0xdc00 || low > 0xdfff)
                return std::nullopt;
            // Each half brings ten bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            // The largest pair gives 0x10ffff, so appendUtf8 never gets more than it can encode.
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8 (out, c);
    }
    return out;
}

// The framework's parser, walked without building anything (its
// XmlDocument::readNextElement, readChildElements, readQuotedString,
// readEntity and skipNextWhiteSpace, step for step), counting what it would
// build. Its recursion becomes a depth counter: a close tag ends the current
// level whatever its name, as in the parser.
static_assert (JUCE_VERSION == 0x080006,
               "ParserWalk walks JUCE 8.0.6's XmlDocument: compare those five functions of this framework "
               "version with it step for step (the fuzz target checks the two agree), then name the version here");
// Good for one walk of one text, as the cursor and the counters are never reset. It keeps a
// pointer into the text and a reference to the limits, so both must outlive it.
class ParserWalk
{
public:
    ParserWalk (const juce::String& text, const TextLimits& l) : p (text.getCharPointer()), limits (l) {}

    // Why the text was refused, in the lower case of a message.
    juce::String reason;

    // False only when something was refused. Text that is merely broken or cut short ends the walk
    // early and still counts as fitting; reporting it is left to the parser.
    bool fits()
    {
        skipWhiteSpace();
        // Leading white space, comments and an XML declaration are already behind the cursor here,
        // so none of them can hide a document type.
        if (!outOfData && juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
        {
            reason = "it declares a document type";
            return false;
        }
        if (startElement() != Start::withChildren)
            return !refused;
        // The root is level 1, so with maxDepth 32 it may have 31 further levels of elements with
        // children open below it.
        depth = 1;
        while (depth > 0 && !refused && !outOfData)
            childStep();
        return !refused;
    }

private:
    enum class Start
    {
        none,         // no element: the level that asked for one ends
        whole,        // an element without children (or one the parser gave up on)
        withChildren, // '>' read: its children follow
    };

    juce::CharPointer_UTF8 p;
    const TextLimits& limits;
    // Both flags stop the walk, but only `refused` makes fits() return false.
    bool outOfData = false, refused = false;
    int depth = 0, elements = 0, attributes = 0;

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        // One bit per character below 160: c >> 5 picks the word and c & 31 the bit, so 'A' (65)
        // is bit 1 of word 2. Word 0 is empty, so NUL is no identifier character and endOfToken
        // stops at the end of the text.
        static const std::uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
        if ((int) c < (int) std::size (legalChars) * 32)
            return (legalChars[c >> 5] & (std::uint32_t) (1 << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    // Works on a copy and leaves the cursor alone. A result equal to the argument means there is
    // no name, which startElement tests for.
    juce::CharPointer_UTF8 endOfToken (juce::CharPointer_UTF8 q) const noexcept
    {
        while (isIdentifierChar (*q))
            ++q;
        return q;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            // Back onto the NUL, so that a later read finds the end again instead of running past
            // it.
            --p;
        }
        return c;
    }

    bool skipPast (const char* end)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (end));
        if (at < 0)
        {
            outOfData = true;
            return false;
        }
        // indexOf counts characters, not bytes, and so does this step; strlen fits in because the
        // end marks are ASCII.
        p += at + (int) std::strlen (end);
        return true;
    }

    // Comments and processing instructions count as white space here. Afterwards the cursor is on
    // the first character of something else, or on the final NUL with outOfData set.
    void skipWhiteSpace()
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();
            if (p.isEmpty())
            {
                outOfData = true;
                return;
            }
            if (*p == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-')
            {
                p += 4;
                if (!skipPast ("-->"))
                    return;
                continue;
            }
            if (*p == '<' && p[1] == '?')
            {
                p += 2;
                if (!skipPast ("?>"))
                    return;
                continue;
            }
            return;
        }
    }

    void refuse (const juce::String& why)
    {
        // The first reason stays, since a refusal inside readEntity can be followed by another
        // before the walk stops.
        if (!refused)
            reason = why;
        refused = true;
    }

    // Expects the cursor on the '&'. The ';' is part of each name compared, so "&amp" without one
    // is refused like an unknown name.
    void readEntity()
    {
        ++p;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const int length = (int) std::strlen (name);
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return;
            }
        }
        if (*p != '#')
        {
            // Another name: the parser returns it as the entity's text and,
            // when that starts with '<', parses it as markup of its own; with
            // no ';' after it, it searches the rest of the text at every '&'.
            refuse ("it holds an entity other than the five of XML");
            return;
        }
        ++p;
        std::int64_t code = 0;
        if (*p == 'x' || *p == 'X')
        {
            ++p;
            int digits = 0;
            while (p[0] != ';')
            {
                const int v = juce::CharacterFunctions::getHexDigitValue (p[0]);
                // Eight hex digits fill 32 bits, so `code` cannot overflow. "&#x41;" gives 4, then
                // 0x41.
                if (v < 0 || ++digits > 8)
                {
                    // The parser steps over the character it stopped at, which
                    // for the end of the text is a step past it.
                    if (p[0] == 0)
                        refuse ("it ends inside a character reference");
                    break;
                }
                code = (code << 4) | v;
                ++p;
            }
            // Steps over the ';' or whatever stopped the loop. Past the end of the text this
            // happens only once `refused` is set, and every caller checks that before it reads the
            // cursor again.
            ++p;
        }
        else if (p[0] >= '0' && p[0] <= '9')
        {
            int digits = 0;
            for (;;)
            {
                const auto c = p[0];
                // The cursor stays on the NUL, so the caller finds the end of the text by itself.
                if (c == 0)
                    return;
                if (c == ';')
                    break;
                // Twelve steps keep the sum well inside 64 bits; "&#65;" gives 6, then 65.
                if (++digits > 12)
                    break;
                code = code * 10 + ((int) c - '0');
                ++p;
            }
            ++p;
        }
        else
            return; // taken as a plain '&'

        // A reference to no character (NUL, a surrogate, beyond U+10FFFF)
        // would put text into the tree that no writer can write again.
        if (code <= 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            refuse ("it refers to a character that does not exist");
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();
        while (!outOfData && !refused)
        {
            const auto c = readNextChar();
            if (c == quote)
                break;
            // Back onto the character just read: readEntity wants to start at the '&', and the run
            // below has to look at this character too.
            --p;
            if (c == '&')
                readEntity();
            else
            {
                for (;;)
                {
                    const auto character = *p;
                    if (character == quote)
                    {
                        ++p;
                        return;
                    }
                    // The outer loop reads this '&' again and hands it to readEntity.
                    if (character == '&')
                        break;
                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    ++p;
                }
            }
        }
    }

    Start startElement()
    {
        skipWhiteSpace();
        if (outOfData || *p != '<')
            return Start::none;
        ++p;
        auto end = endOfToken (p);
        if (end == p)
        {
            // White space is allowed between '<' and the name, so "< a>" still counts as an
            // element.
            skipWhiteSpace();
            end = endOfToken (p);
            if (end == p)
                return Start::none;
        }
        // Counted before the attributes are read, so an element the parser gives up on halfway is
        // counted too. Exactly maxElements pass.
        if (++elements > limits.maxElements)
        {
            refuse ("it holds more than " + juce::String (limits.maxElements) + " elements");
            return Start::none;
        }
        p = end;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *p;
            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return Start::whole;
            }
            if (c == '>')
            {
                ++p;
                return Start::withChildren;
            }
            // Neither an end of the tag nor an attribute name: the element stands as it is, and
            // the walk goes on from here as content of the level around it.
            if (!isIdentifierChar (c))
                return Start::whole;

            p = endOfToken (p);
            skipWhiteSpace();
            if (readNextChar() != '=')
                return Start::whole;
            skipWhiteSpace();
            if (*p != '"' && *p != '\'')
                return Start::whole;
            // The count runs over the whole text, not per element.
            if (++attributes > limits.maxAttributes)
            {
                refuse ("it holds more than " + juce::String (limits.maxAttributes) + " attributes");
                return Start::none;
            }
            readQuotedString();
            if (refused)
                return Start::none;
        }
    }

    // Ends on the '<' of the next markup without consuming it, so that childStep can decide what
    // it is. Comments inside the text are stepped over, and text adds to no count.
    void readText()
    {
        for (;;)
        {
            const auto c = *p;
            if (c == '<')
            {
                if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                {
                    p += 4;
                    if (!skipPast ("-->"))
                        return;
                    continue;
                }
                return;
            }
            if (c == 0)
            {
                outOfData = true;
                return;
            }
            if (c == '&')
            {
                readEntity();
                if (refused)
                    return;
                continue;
            }
            for (;; ++p)
            {
                auto next = *p;
                if (next == '\r' && p[1] == '\n')
                    continue;
                if (next == '<' || next == '&')
                    break;
                if (next == 0)
                {
                    outOfData = true;
                    return;
                }
            }
        }
    }

    // One turn of the parser's loop over the children of the current level.
    void childStep()
    {
        const auto beforeWhiteSpace = p;
        skipWhiteSpace();
        if (outOfData)
            return;

        if (*p != '<')
        {
            // White space in front of text belongs to the text, so reading starts again from
            // before it.
            p = beforeWhiteSpace;
            readText();
            return;
        }
        if (p[1] == '/')
        {
            const auto close = p.indexOf ((juce::juce_wchar) '>');
            // Without a '>' the cursor stays put, but the level still ends, so the following turns
            // close the remaining levels and the walk finishes.
            if (close >= 0)
                p += close + 1;
            --depth;
            return;
        }
        if (p[1] == '!' && juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
        {
            // Past the nine characters of "<![CDATA[". Markup inside the section is plain text and
            // is not counted.
            p += 9;
            for (;;)
            {
                const auto c = *p;
                if (c == 0)
                {
                    outOfData = true;
                    return;
                }
                if (c == ']' && p[1] == ']' && p[2] == '>')
                {
                    p += 3;
                    return;
                }
                ++p;
            }
        }
        switch (startElement())
        {
            // No element could be read, which ends the current level. A refusal comes this way
            // too, and then the depth no longer matters.
            case Start::none: --depth; break;
            case Start::whole: break;
            case Start::withChildren:
                // Only an element with children opens a level; one closed by "/>" does not.
                if (++depth > limits.maxDepth)
                    refuse ("it nests elements more than " + juce::String (limits.maxDepth) + " deep");
                break;
        }
    }
};
} // namespace

bool fitsTextLimits (const juce::String& text, const TextLimits& limits, juce::String* whyNot)
{
    ParserWalk walk (text, limits);
    if (walk.fits())
        return true;
    if (whyNot != nullptr)
        *whyNot = walk.reason;
    return false;
}

juce::String sizeLimitText (size_t maxBytes)
{
    // 524288 bytes read as "512 KB", 1000 as "1000 bytes"; only whole multiples of 1024 are
    // shortened.
    return maxBytes % 1024 == 0 ? juce::String ((juce::int64) (maxBytes / 1024)) + " KB"
                                : juce::String ((juce::int64) maxBytes) + " bytes";
}

std::optional<juce::String> acceptOutsideText (const void* data, size_t size, const TextLimits& limits,
                                               juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why) -> std::optional<juce::String>
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::nullopt;
    };
    // Only a null pointer is refused here; empty data passes every check and comes back as an
    // empty string.
    if (data == nullptr)
        return refuse ("no data");
    // Checked before any decoding, so the work below is bounded. The cap is on the bytes as given:
    // UTF-16 may grow by half when it becomes UTF-8.
    if (size > limits.maxBytes)
        return refuse ("it is larger than " + sizeLimitText (limits.maxBytes));
    const auto* bytes = static_cast<const std::uint8_t*> (data);

    std::string decoded;
    const char* utf8 = reinterpret_cast<const char*> (bytes);
    size_t length = size;
    const bool utf16be = size >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff;
    const bool utf16le = size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe;
    if (utf16be || utf16le)
    {
        auto text = utf16ToUtf8 (bytes + 2, size - 2, utf16be);
        if (!text)
            return refuse ("it is not well-formed UTF-16");
        // `decoded` owns the bytes that `utf8` points to from here on, so it has to live until the
        // string is made.
        decoded = std::move (*text);
        utf8 = decoded.data();
        length = decoded.size();
    }
    else if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        utf8 += 3;
        length -= 3;
    }
    length = strnlen (utf8, length); // the parser stops at a NUL

    // Has to come before the walk, which steps by whole characters and would lose its place in
    // malformed sequences.
    if (!isStrictUtf8 (utf8, length))
        return refuse ("it is not well-formed UTF-8");
    // Also needed before the walk: at text after a processing instruction inside an element,
    // childStep would go back to the instruction each turn and never get on.
    if (!isParseableXmlText (utf8, length))
        return refuse ("it holds a processing instruction inside an element");
    auto text = juce::String::fromUTF8 (utf8, (int) length);
    juce::String why;
    if (!fitsTextLimits (text, limits, &why))
        return refuse (why);
    return text;
}

std::optional<juce::String> readOutsideText (const juce::File& file, const TextLimits& limits, juce::String* whyNot)
{
    juce::String why;
    const auto bytes = readRegularFile (file, limits.maxBytes, &why);
    if (!bytes)
    {
        // The reader's "too large" becomes the same message that acceptOutsideText gives, with the
        // cap in it; its other reasons pass unchanged. This depends on the exact wording used by
        // readRegularFile.
        if (whyNot != nullptr)
            *whyNot = why == "too large" ? "it is larger than " + sizeLimitText (limits.maxBytes) : why;
        return std::nullopt;
    }
    return acceptOutsideText (bytes->getData(), bytes->getSize(), limits, whyNot);
}

} // namespace pv
