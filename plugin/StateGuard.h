// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace cxr
{

// The framework's XML reader trusts its input: it recurses once per element
// level, reads past a text that ends inside a UTF-8 character, expands DTD
// entities without bound and never returns from some malformed bodies. A saved
// state therefore passes this guard before the reader sees it.
//
// How much of a document the guard lets through to the framework's reader.
struct XmlLimits
{
    int maxDepth;       // element levels
    int maxElements;
    int maxAttributes;  // in the whole document
    // The reader measures (and often reallocates) the whole of an attribute
    // value read so far at each reference in it, so a value costs about its
    // references times its length: a megabyte of "&lt;" takes seconds. The
    // sum of that product over every value is kept below this.
    size_t maxReferenceCost;
    // The root's start tag ends within this many bytes of the text's start
    // (a reader that looks only at the beginning for the root's name needs it
    // there).
    size_t maxRootStartTagEnd = static_cast<size_t> (-1);
    // The same cost counted as the reader spends it: at each reference, a
    // fixed toll (referenceToll) plus the bytes of the value decoded before
    // it, summed over the document. For a long value made of references (a
    // path the framework wrote with a reference for every character) it lies
    // far below the measure above, which charges every byte of the value at
    // every reference.
    size_t maxDecodingCost = static_cast<size_t> (-1);
    // Numeric references may also name what the framework's own strings hold
    // for text that was not UTF-8 when it was read (a file name on Linux,
    // say): surrogates and code points up to frameworkMaxCodePoint, which
    // its writer writes as references and its reader reads back unchanged.
    bool frameworkCodePoints = false;
};

// The largest code point the framework's UTF-8 decoder makes of any bytes.
inline constexpr uint32_t frameworkMaxCodePoint = 0x3FFFFF;

// What one reference costs the reader beyond the bytes it measures and copies
// (an allocation and the entity lookup): about as much as 4 KB of copying.
inline constexpr size_t referenceToll = 4096;

// A state this processor writes has a root with its own three attributes plus
// whatever attributes a restored root brought along, and five children of two
// attributes each, without a single reference: two levels, six elements, a
// dozen or so attributes, about 500 bytes. The limits leave a wide margin
// above that and still keep every later step (the reader's recursion, the
// tree's linear attribute lookups, the next save) within a few milliseconds.
inline constexpr size_t maxStateBytes = 64 * 1024;
inline constexpr int maxStateDepth = 8;
inline constexpr int maxStateElements = 128;
inline constexpr int maxStateAttributes = 256;
inline constexpr size_t maxStateReferenceCost = 1 << 20;
inline constexpr XmlLimits stateLimits { maxStateDepth, maxStateElements, maxStateAttributes, maxStateReferenceCost };

// True when the XML text (size bytes, no terminator needed) is one this
// processor is willing to hand to the framework's reader: strict UTF-8 without
// control characters other than tab, line feed and carriage return; at most an
// XML declaration, comments and white space around a single root element; no
// DOCTYPE, entity declaration, processing instruction, CDATA section or
// non-blank text; attribute names of ASCII letters, digits, '_', '-' and '.',
// none twice on one element; attribute values quoted, without a raw '<', and
// with no references but the five predefined entities and numeric references
// to real characters (or, see frameworkCodePoints, to what the framework's
// strings hold); within limits. Linear in size, no recursion, never reads
// past size.
bool isAcceptableXmlText (const char* text, size_t size, const XmlLimits& limits) noexcept;

// The same, with the decoding cost carried across several texts that share
// one budget: decodingCost comes in as what the earlier texts spent and goes
// out with this one's share added (as far as the scan got).
bool isAcceptableXmlText (const char* text, size_t size, const XmlLimits& limits, size_t& decodingCost) noexcept;

// isAcceptableXmlText with the state's limits.
bool isAcceptableStateText (const char* text, size_t size) noexcept;

// The same test on a block in the framework's binary XML container, applied to
// exactly the bytes that juce::AudioProcessor::getXmlFromBinary would parse:
// after the 8-byte header, the smaller of the stated length and the rest of
// the block, up to the first zero byte. False for a block the framework would
// not parse at all, and for one of more than maxStateBytes.
bool isAcceptableStateBlock (const void* data, size_t size) noexcept;

// Reads text as a decimal number (blanks around it, an optional sign, digits
// with an optional fraction, an optional exponent, nothing else) into value.
// False when the text is no such number or its value is not a finite double.
// Locale-independent.
bool readFiniteNumber (const juce::String& text, double& value);

} // namespace cxr
