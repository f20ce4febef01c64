// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace unit
{

class Board;

// The unit's 128-step delay-memory DSP.
class Dsp
{
public:
    int16_t memory[16384] {};
    uint16_t pointer = 0;        // 14 bits used
    int16_t acc = 0;

    void runSample (Board& board, int16_t input, int16_t& outA, int16_t& outB);
    void reset();

    // The active bank decoded into per-step fields, and the bytes it was
    // decoded from. runSample decodes again whenever the active bank's bytes
    // differ from that copy (a swap, or a direct write), so the cache never
    // changes what the microprogram does.
    struct DecodedStep
    {
        uint32_t increment;
        uint32_t offset;         // increments of the steps before it: its word is at pointer + offset
        int32_t keepMask;        // all ones for the accumulating operations 0 and 2
        int32_t invertMask;      // all ones for operation 3
        uint32_t writes;         // operations 2 and 3
    };
    DecodedStep decoded[128] {};
    uint8_t decodedFrom[256] {};
    bool decodedValid = false;

private:
    void decode (const uint8_t* bank);
};

} // namespace unit
