#include "text/XmlText.h"

#include <cstdint>

namespace pv
{

bool isStrictUtf8 (const void* data, size_t size) noexcept
{
    const auto* s = static_cast<const std::uint8_t*> (data);
    const auto continues = [] (std::uint8_t b) { return (b & 0xc0) == 0x80; };

    for (size_t i = 0; i < size;)
    {
        const auto b = s[i];
        if (b == 0)
            return true; // the parser stops here; nothing after it is read
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        // Table 3-7 of the Unicode standard: the second byte's range depends
        // on the lead byte (that is what excludes overlongs, surrogates and
        // code points above U+10FFFF); any further bytes are 80..BF.
        size_t extra = 0;
        std::uint8_t lo = 0x80, hi = 0xbf;
        if (b >= 0xc2 && b <= 0xdf)
            extra = 1;
        else if (b >= 0xe0 && b <= 0xef)
        {
            extra = 2;
            lo = b == 0xe0 ? 0xa0 : 0x80;
            hi = b == 0xed ? 0x9f : 0xbf;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            extra = 3;
            lo = b == 0xf0 ? 0x90 : 0x80;
            hi = b == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false; // a stray continuation byte, C0/C1 or F5..FF

        if (size - i <= extra)
            return false; // cut short
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (!continues (s[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}

bool isParseableXmlText (const void* data, size_t size) noexcept
{
    if (!isStrictUtf8 (data, size))
        return false;

    const auto* s = static_cast<const char*> (data);
    bool inElements = false;
    for (size_t i = 0; i + 1 < size && s[i] != 0; ++i)
    {
        if (s[i] != '<')
            continue;
        if (s[i + 1] == '?')
        {
            if (inElements)
                return false;
        }
        else if (s[i + 1] != '!')
            inElements = true; // the first element's start tag
    }
    return true;
}

} // namespace pv
