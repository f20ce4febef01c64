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
};

} // namespace unit
