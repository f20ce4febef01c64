// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Board.h"
#include "Dsp.h"
#include "cpu/Cpu.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unit
{

constexpr int unitSampleRate = 31250;
constexpr int cyclesPerSample = 32;
constexpr size_t imageSize = 32768;

// True when an image of at least 32,768 bytes carries the 17 hook bytes.
bool imageHasHooks (const uint8_t* image, size_t size);

// One complete emulated unit. Not copyable or movable: the CPU points at the
// code space and the board, and the board at the CPU's cycle counter.
class Machine
{
public:
    Machine();
    Machine (const Machine&) = delete;
    Machine& operator= (const Machine&) = delete;
    Machine (Machine&&) = delete;
    Machine& operator= (Machine&&) = delete;

    std::vector<uint8_t> code;
    Board board;
    mcs51::Cpu cpu;
    Dsp dsp;
    uint64_t sampleDeadline = 0;
    int32_t pendingProgram = -1;
    bool hooksValid = false;

    // Returns false, leaving the machine without a code space, for an image
    // shorter than 32,768 bytes (or none). A machine without a code space
    // never runs its CPU: tick then only runs the DSP, and step does nothing.
    // The CPU fetches from the code space that reset found.
    bool loadImage (const uint8_t* image, size_t size);
    void reset();
    void tick (int16_t input, int16_t& outA, int16_t& outB);
    uint8_t currentProgram() const;

    // One machine step: the program hook, interrupt sampling, then an
    // interrupt entry or one instruction. tick repeats it to the deadline.
    void step();

    // True once reset has given the CPU a code space to fetch from.
    bool canRun() const { return cpu.code != nullptr && cpu.codeSize != 0 && cpu.bus != nullptr; }

private:
    void runHook();
};

} // namespace unit
