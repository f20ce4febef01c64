// SPDX-License-Identifier: GPL-3.0-or-later
// Saved states built by hand, for the state tests and the benchmark.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testutil
{
// Bytes in the framework's container: magic, length, the text and a zero byte.
inline juce::MemoryBlock container (const std::string& text)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const uint32_t length = static_cast<uint32_t> (text.size());
    const uint8_t le[4] = { static_cast<uint8_t> (length), static_cast<uint8_t> (length >> 8),
                            static_cast<uint8_t> (length >> 16), static_cast<uint8_t> (length >> 24) };
    block.append (le, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

inline std::string repeated (const std::string& piece, size_t count)
{
    std::string out;
    out.reserve (piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}
} // namespace testutil
