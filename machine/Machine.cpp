// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Machine.h"

#include "cpu/CpuInline.h"

#include <cstring>

namespace unit
{

namespace
{
    constexpr size_t codeSpaceSize = 65536;

    // Where the hook fires, where the hooked call returns to, and the routine
    // that takes the program digits in its place.
    constexpr uint16_t hookAddress = 0x017C;
    constexpr uint16_t hookReturn = 0x03D5;
    constexpr uint16_t hookRoutine = 0x05FE;
    constexpr uint8_t tensCell = 0x74, unitsCell = 0x73, programCell = 0x23;

    struct HookPattern
    {
        size_t offset;
        uint8_t length;
        uint8_t bytes[5];
    };

    constexpr HookPattern hookPatterns[] = {
        { 0x017C, 3, { 0x12, 0x05, 0x64 } },
        { 0x03D5, 5, { 0x43, 0x22, 0x1C, 0xC2, 0x13 } },
        { 0x05FE, 5, { 0x90, 0x00, 0xE4, 0xE5, 0x74 } },
        { 0x049C, 4, { 0xD2, 0x08, 0xD2, 0x02 } },
    };
}

bool imageHasHooks (const uint8_t* image, size_t size)
{
    if (image == nullptr || size < imageSize)
        return false;
    for (const auto& pattern : hookPatterns)
        if (std::memcmp (image + pattern.offset, pattern.bytes, pattern.length) != 0)
            return false;
    return true;
}

// The CPU has no constructor of its own: value-initialise it so that a
// machine that is never reset holds no stray pointers.
Machine::Machine() : cpu() {}

bool Machine::loadImage (const uint8_t* image, size_t size)
{
    if (image == nullptr || size < imageSize)
    {
        // Never read past a short image: drop the code space altogether, and
        // make sure the CPU no longer points into it.
        std::vector<uint8_t>().swap (code);
        cpu.code = nullptr;
        cpu.codeSize = 0;
        hooksValid = false;
        return false;
    }

    // Address line 15 is not decoded: the EPROM shows in both halves. A code
    // space that already existed keeps its address, so a CPU reset onto it
    // stays valid; a fresh one is picked up by the next reset.
    code.resize (codeSpaceSize);
    std::memcpy (code.data(), image, imageSize);
    std::memcpy (code.data() + imageSize, image, imageSize);
    hooksValid = imageHasHooks (image, size);
    return true;
}

void Machine::reset()
{
    if (code.empty())
    {
        // Nothing to run: leave the CPU cleared and without a code space, so
        // that step and tick never touch it.
        cpu = mcs51::Cpu();
    }
    else
    {
        cpu.reset (code.data(), static_cast<uint32_t> (code.size()), &board);
    }
    board.cycleCounter = &cpu.cycles;
    dsp.reset();
    board.activeBank = 0;
    board.bankSwapRequest = false;
    sampleDeadline = cyclesPerSample;
    pendingProgram = -1;
}

uint8_t Machine::currentProgram() const
{
    return cpu.iram[programCell];
}

// The hook stands in for the call at hookAddress, only at an instruction
// boundary in the lower copy of the image and outside every interrupt
// handler. It takes no cycles.
inline void Machine::runHook()
{
    if (pendingProgram >= 0 && cpu.pc == hookAddress && cpu.inService == 0)
    {
        // A tens digit above 9 would index past the firmware's tables.
        const int p = pendingProgram > 99 ? 99 : pendingProgram;
        cpu.iram[tensCell] = static_cast<uint8_t> (p / 10);
        cpu.iram[unitsCell] = static_cast<uint8_t> (p % 10);
        uint8_t& sp = cpu.sfr[mcs51::sfrAddr::SP - 0x80];
        cpu.iram[static_cast<uint8_t> (sp + 1)] = static_cast<uint8_t> (hookReturn & 0xFF);
        cpu.iram[static_cast<uint8_t> (sp + 2)] = static_cast<uint8_t> (hookReturn >> 8);
        sp = static_cast<uint8_t> (sp + 2);
        cpu.pc = hookRoutine;
        pendingProgram = -1;
    }
}

void Machine::step()
{
    if (! canRun())
        return;
    runHook();
    cpu.step();
}

void Machine::tick (int16_t input, int16_t& outA, int16_t& outB)
{
    dsp.runSample (board, input, outA, outB);

    // Without a code space the CPU stands still, and so does its deadline.
    if (! canRun())
        return;

    // An instruction that starts before the deadline runs to its end; the
    // deadline moves on from itself, so the overshoot shortens the next slice.
    // The CPU's bus is this board (reset put it there), so the interrupt
    // sampling can read the port-3 lines without a virtual call. Most ticks
    // have no program waiting: they skip the hook test altogether (only the
    // hook itself and the host, between ticks, change pendingProgram).
    const auto levels = [this] { return board.port3Levels(); };
    if (cpu.bus != &board) [[unlikely]]
    {
        // Someone pointed the CPU elsewhere: ask that bus, step by step.
        while (cpu.cycles < sampleDeadline)
            step();
    }
    else if (pendingProgram < 0)
    {
        cpu.runUntil (sampleDeadline, levels, [] {});
    }
    else
    {
        cpu.runUntil (sampleDeadline, levels, [this] { runHook(); });
    }
    sampleDeadline += cyclesPerSample;
}

} // namespace unit
