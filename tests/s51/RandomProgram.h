// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "S51Harness.h"

#include <cstdint>
#include <string>

namespace s51test
{

// A random but valid straight-line program: every opcode group of the
// instruction set with random operands, forward branches of every kind over
// a few instructions, calls to small subroutines, ending at `done`. The same
// seed always gives the same program.
struct RandomProgram
{
    CodeImage image;
    uint16_t done = 0;
    std::string listing;   // address, bytes and a short mnemonic per instruction
};

RandomProgram makeRandomProgram (uint32_t seed, int instructions);

} // namespace s51test
