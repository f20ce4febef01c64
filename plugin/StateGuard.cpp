// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/StateGuard.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace cxr
{
namespace
{
bool isBlank (int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The ASCII part of the framework's identifier characters, less ':': a name
// beginning "base64:" makes the tree decode its value into a block of whatever
// size the text claims.
bool isNameChar (int c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.';
}

int digitValue (int c, int base) noexcept
{
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// Shortest forms only, no surrogates, nothing above U+10FFFF, no sequence cut
// short: the framework's decoder skips a lead byte's continuation bytes without
// looking, so a cut sequence walks it past the end of the text.
bool isCleanUtf8 (const unsigned char* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const uint32_t c = s[i];
        if (c < 0x80)
        {
            if (c < 0x20 && ! isBlank (static_cast<int> (c)))
                return false;
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0, lowest = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, code = c & 0x1F, lowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, code = c & 0x0F, lowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, code = c & 0x07, lowest = 0x10000;
        else
            return false;
        if (n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            const uint32_t b = s[i + k];
            if ((b & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (b & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// One forward pass over the text with a depth counter in place of recursion.
// Every read goes through peek, which answers -1 at the end.
class Scanner
{
public:
    Scanner (const unsigned char* t, size_t n, const XmlLimits& l, size_t spent) noexcept
        : text (t), size (n), limits (l), decodingCost (spent)
    {
    }

    size_t decodingCostSpent() const noexcept { return decodingCost; }

    bool document() noexcept
    {
        skipBlanks();
        if (lookingAt ("<?xml") && (isBlank (peek (5)) || peek (5) == '?'))
        {
            pos += 5;
            if (! skipPast ("?>"))
                return false;
        }
        if (! skipBlanksAndComments())
            return false;

        int depth = 0, elements = 0, attributes = 0;
        do
        {
            if (peek() != '<')
                return false;  // text: never written, and the reader can loop on it
            if (lookingAt ("<!--"))
            {
                pos += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (peek (1) == '/')
            {
                if (depth == 0)
                    return false;
                pos += 2;
                if (! name())
                    return false;
                skipBlanks();
                if (peek() != '>')
                    return false;
                ++pos;
                --depth;
            }
            else
            {
                // A name must follow: this refuses "<?", "<!DOCTYPE", "<!ENTITY" and CDATA.
                ++pos;
                if (! name())
                    return false;
                if (++elements > limits.maxElements || depth >= limits.maxDepth)
                    return false;
                // The reader keeps every copy of a repeated attribute, the
                // tree and the writer do not agree on which one counts: a
                // state would save as another state.
                int elementAttributes = 0;
                bool open = false;
                for (;;)
                {
                    const bool spaced = skipBlanks();
                    if (lookingAt ("/>"))
                    {
                        pos += 2;
                        break;
                    }
                    if (peek() == '>')
                    {
                        ++pos;
                        open = true;
                        break;
                    }
                    const size_t nameStart = pos;
                    if (! spaced || ! name())
                        return false;
                    if (++attributes > limits.maxAttributes || elementAttributes == maxAttributesPerElement)
                        return false;
                    const Span attribute { nameStart, pos - nameStart, hash (nameStart, pos) };
                    for (int i = 0; i < elementAttributes; ++i)
                        if (sameName (names[static_cast<size_t> (i)], attribute))
                            return false;
                    names[static_cast<size_t> (elementAttributes++)] = attribute;
                    skipBlanks();
                    if (peek() != '=')
                        return false;
                    ++pos;
                    skipBlanks();
                    if (! quotedValue())
                        return false;
                }
                if (elements == 1 && pos > limits.maxRootStartTagEnd)
                    return false;
                if (open)
                    ++depth;
            }
            skipBlanks();
        } while (depth > 0);

        return elements > 0 && skipBlanksAndComments() && pos == size;
    }

private:
    static constexpr int maxAttributesPerElement = 256;

    // An attribute name: where it starts, its length and a hash of it, so
    // that names are compared byte by byte only when their hashes agree.
    struct Span
    {
        size_t start = 0, length = 0;
        uint32_t hash = 0;
    };

    uint32_t hash (size_t from, size_t to) const noexcept
    {
        uint32_t h = 2166136261u;  // FNV-1a
        for (size_t i = from; i < to; ++i)
            h = (h ^ text[i]) * 16777619u;
        return h;
    }

    bool sameName (const Span& a, const Span& b) const noexcept
    {
        return a.hash == b.hash && a.length == b.length && std::memcmp (text + a.start, text + b.start, a.length) == 0;
    }

    int peek (size_t ahead = 0) const noexcept { return ahead < size - pos ? text[pos + ahead] : -1; }

    bool lookingAt (const char* s) const noexcept
    {
        for (size_t k = 0; s[k] != 0; ++k)
            if (peek (k) != static_cast<unsigned char> (s[k]))
                return false;
        return true;
    }

    bool skipBlanks() noexcept
    {
        const size_t start = pos;
        while (isBlank (peek()))
            ++pos;
        return pos != start;
    }

    // Moves just past the first occurrence of terminator; false when there is none.
    bool skipPast (const char* terminator) noexcept
    {
        for (; pos < size; ++pos)
        {
            if (lookingAt (terminator))
            {
                pos += std::strlen (terminator);
                return true;
            }
        }
        return false;
    }

    bool skipBlanksAndComments() noexcept
    {
        for (;;)
        {
            skipBlanks();
            if (! lookingAt ("<!--"))
                return true;
            pos += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name() noexcept
    {
        const size_t start = pos;
        while (isNameChar (peek()))
            ++pos;
        return pos != start;
    }

    // At '&': the five predefined entities, or a numeric reference to a
    // character other than NUL and the surrogates (with frameworkCodePoints,
    // to any code point from 1 to frameworkMaxCodePoint). Anything else would
    // go to the reader's DTD expansion. decoded: the character's length in
    // UTF-8.
    bool reference (size_t& decoded) noexcept
    {
        ++pos;
        decoded = 1;
        for (const char* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (lookingAt (entity))
            {
                pos += std::strlen (entity);
                return true;
            }
        }
        if (peek() != '#')
            return false;
        ++pos;
        int base = 10, maxDigits = 7;
        if (peek() == 'x' || peek() == 'X')
        {
            ++pos;
            base = 16;
            maxDigits = 6;
        }
        uint32_t code = 0;
        int digits = 0;
        for (int d; (d = digitValue (peek(), base)) >= 0; ++pos)
        {
            if (++digits > maxDigits)
                return false;
            code = code * static_cast<uint32_t> (base) + static_cast<uint32_t> (d);
        }
        if (digits == 0 || peek() != ';')
            return false;
        ++pos;
        decoded = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (limits.frameworkCodePoints)
            return code >= 1 && code <= frameworkMaxCodePoint;
        return code >= 1 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }

    bool quotedValue() noexcept
    {
        const int quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        const size_t start = ++pos;
        size_t references = 0, decoded = 0;
        for (;;)
        {
            const int c = peek();
            if (c < 0 || c == '<')
                return false;
            if (c == quote)
            {
                // Checked as a division first, so the product cannot wrap.
                const size_t length = pos - start;
                ++pos;
                if (references == 0)
                    return true;
                if (length > limits.maxReferenceCost / references)
                    return false;
                referenceCost += references * length;
                return referenceCost <= limits.maxReferenceCost;
            }
            if (c == '&')
            {
                // Compared as a difference, so the sum cannot wrap.
                const size_t step = referenceToll + decoded;
                if (decodingCost > limits.maxDecodingCost || step > limits.maxDecodingCost - decodingCost)
                    return false;
                decodingCost += step;
                size_t length = 0;
                if (! reference (length))
                    return false;
                decoded += length;
                ++references;
            }
            else
            {
                ++pos;
                ++decoded;
            }
        }
    }

    const unsigned char* text;
    size_t size;
    const XmlLimits& limits;
    size_t pos = 0;
    size_t referenceCost = 0;
    size_t decodingCost;
    std::array<Span, maxAttributesPerElement> names;
};

uint32_t littleEndian32 (const unsigned char* p) noexcept
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16)
           | (static_cast<uint32_t> (p[3]) << 24);
}
} // namespace

bool isAcceptableXmlText (const char* text, size_t size, const XmlLimits& limits, size_t& decodingCost) noexcept
{
    if (text == nullptr)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    if (! isCleanUtf8 (bytes, size))
        return false;
    Scanner scanner (bytes, size, limits, decodingCost);
    const bool accepted = scanner.document();
    decodingCost = scanner.decodingCostSpent();
    return accepted;
}

bool isAcceptableXmlText (const char* text, size_t size, const XmlLimits& limits) noexcept
{
    size_t decodingCost = 0;
    return isAcceptableXmlText (text, size, limits, decodingCost);
}

bool isAcceptableStateText (const char* text, size_t size) noexcept
{
    return isAcceptableXmlText (text, size, stateLimits);
}

bool isAcceptableStateBlock (const void* data, size_t size) noexcept
{
    constexpr uint32_t magic = 0x21324356;  // "VC2!"
    if (data == nullptr || size <= 8 || size > maxStateBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (littleEndian32 (bytes) != magic)
        return false;
    // The framework reads the length as a signed int and parses nothing unless it is positive.
    const auto stated = static_cast<int32_t> (littleEndian32 (bytes + 4));
    if (stated <= 0)
        return false;
    size_t length = std::min (size - 8, static_cast<size_t> (stated));
    // The text is copied into a string and read up to its first zero byte.
    if (const void* zero = std::memchr (bytes + 8, 0, length))
        length = static_cast<size_t> (static_cast<const unsigned char*> (zero) - (bytes + 8));
    return length > 0 && isAcceptableStateText (reinterpret_cast<const char*> (bytes + 8), length);
}

bool readFiniteNumber (const juce::String& text, double& value)
{
    const char* s = text.toRawUTF8();
    size_t i = 0;
    const auto at = [&] (size_t k) { return static_cast<unsigned char> (s[k]); };
    const auto isDigit = [&] (size_t k) { return at (k) >= '0' && at (k) <= '9'; };

    while (isBlank (at (i)))
        ++i;
    bool negative = false;
    if (at (i) == '+' || at (i) == '-')
        negative = at (i++) == '-';

    // The value is 0.<significant> x 10^exponent; digits past the first 40
    // significant ones cannot change a double.
    std::string significant;
    long long exponent = 0;
    bool anyDigit = false;
    for (; isDigit (i); ++i)
    {
        anyDigit = true;
        if (significant.empty() && at (i) == '0')
            continue;
        if (significant.size() < 40)
            significant += static_cast<char> (at (i));
        ++exponent;
    }
    if (at (i) == '.')
    {
        for (++i; isDigit (i); ++i)
        {
            anyDigit = true;
            if (significant.empty() && at (i) == '0')
                --exponent;
            else if (significant.size() < 40)
                significant += static_cast<char> (at (i));
        }
    }
    if (! anyDigit)
        return false;
    if (at (i) == 'e' || at (i) == 'E')
    {
        ++i;
        bool negativeExponent = false;
        if (at (i) == '+' || at (i) == '-')
            negativeExponent = at (i++) == '-';
        if (! isDigit (i))
            return false;
        long long e = 0;
        for (; isDigit (i); ++i)
            e = std::min (e * 10 + (at (i) - '0'), 1000000LL);
        exponent += negativeExponent ? -e : e;
    }
    while (isBlank (at (i)))
        ++i;
    if (at (i) != 0)
        return false;

    if (significant.empty() || exponent < -400)
    {
        value = 0.0;
        return true;
    }
    if (exponent > 400)
        return false;
    const std::string canonical = "0." + significant + "e" + std::to_string (exponent);
    double v = 0.0;
    const auto [end, error] = std::from_chars (canonical.data(), canonical.data() + canonical.size(), v);
    if (error == std::errc::result_out_of_range)
    {
        if (exponent > 0)
            return false;
        v = 0.0;
    }
    else if (error != std::errc() || end != canonical.data() + canonical.size() || ! std::isfinite (v))
    {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

} // namespace cxr
