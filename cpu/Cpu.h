// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Bus.h"

#include <cstdint>

namespace mcs51
{

// SFR addresses the core gives behaviour to.
namespace sfrAddr
{
    constexpr uint8_t P0 = 0x80, SP = 0x81, DPL = 0x82, DPH = 0x83, PCON = 0x87,
                      TCON = 0x88, TMOD = 0x89, TL0 = 0x8A, TL1 = 0x8B, TH0 = 0x8C, TH1 = 0x8D,
                      P1 = 0x90, SCON = 0x98, SBUF = 0x99, P2 = 0xA0, IE = 0xA8, P3 = 0xB0,
                      IP = 0xB8, PSW = 0xD0, ACC = 0xE0, B = 0xF0;
}

// The MCS-51 core: plain state plus the operations that act on it. It never
// allocates, locks or throws; the machine drives it one step at a time.
class Cpu
{
public:
    uint8_t iram[256];
    uint8_t sfr[128];            // element = address - 0x80
    uint16_t pc;
    const uint8_t* code;         // owned by the machine, never written here
    uint32_t codeSize;
    Bus* bus;                    // not owned
    uint64_t cycles;             // machine cycles since reset (1 us of unit time each)
    int32_t txCountdown;         // cycles until the byte being sent is complete; 0 when idle
    uint8_t txByte;
    int32_t rxByte;              // byte being received, -1 when none
    int32_t rxCountdown;
    uint8_t inService;           // bit 0 low priority, bit 1 high priority handler running
    uint8_t rxQueue[256];        // ring indexed by a counter AND 0xFF
    uint32_t rxRead;             // free-running
    uint32_t rxWrite;            // free-running
    uint8_t previousP3Pins;

    // Derived at reset so that a code fetch never divides for a power-of-two
    // code space (the machine's 65,536 bytes).
    uint32_t codeMask;
    bool codeSizeIsPowerOfTwo;

    void reset (const uint8_t* code, uint32_t codeSize, Bus* bus);

    // Runs one instruction whose opcode the caller fetched at pc; returns its
    // machine cycles (1, 2 or 4). pc is advanced past the opcode first.
    int execute (uint8_t opcode);

    uint8_t readDirect (uint8_t address);
    void writeDirect (uint8_t address, uint8_t value);
    bool readBit (uint8_t bit);
    void writeBit (uint8_t bit, bool value);

    void sampleExternalInterrupts();
    bool acceptInterrupt();
    void advancePeripherals (int n);

    // One step as the machine runs it, without the program hook: interrupt
    // sampling, then either an interrupt entry or one instruction with its
    // peripherals. Returns the cycles it took.
    int step();

    // The same step and a loop of them for a caller that includes
    // cpu/CpuInline.h, so that the whole loop compiles into its own body.
    // port3Levels() must give exactly what the bus's readPort(3) would give
    // at that moment: the interrupt sampling uses it in place of the virtual
    // call. runUntil calls beforeStep() and then steps, until `cycles`
    // reaches deadline.
    template <class Port3Levels>
    inline int stepWith (Port3Levels port3Levels);
    template <class Port3Levels, class BeforeStep>
    inline void runUntil (uint64_t deadline, Port3Levels port3Levels, BeforeStep beforeStep);

    // The code byte at a 16-bit address, reduced to the code space.
    uint8_t fetchCode (uint16_t address) const;

private:
    uint8_t& acc() { return sfr[sfrAddr::ACC - 0x80]; }
    uint8_t& psw() { return sfr[sfrAddr::PSW - 0x80]; }
    uint8_t& sp() { return sfr[sfrAddr::SP - 0x80]; }
    uint8_t& reg (int n) { return iram[(psw() & 0x18) + n]; }
    uint8_t& indirect (int i) { return iram[reg (i)]; }
    // Defined in cpu/CpuInline.h.
    inline uint16_t dptr() const;
    inline void setDptr (uint16_t value);
    inline uint8_t nextCodeByte();
    inline uint8_t readLatch (uint8_t address) const;
    inline uint8_t loadDirect (uint8_t address);
    inline void storeDirect (uint8_t address, uint8_t value);
    inline bool loadBit (uint8_t bit);
    inline void storeBit (uint8_t bit, bool value);
    inline void push (uint8_t value);
    inline uint8_t pop();
    inline void pushPc();
    inline void popPc();
    inline void relativeJump (uint8_t rel);
    inline void setCarry (bool value);
    inline void add (uint8_t b, int carryIn);
    inline void subtractWithBorrow (uint8_t b);
    inline void compareAndJump (uint8_t first, uint8_t second);
    inline int dispatch (uint8_t opcode);
    inline int32_t serialByteTime();
    inline bool countTimer (int timer, int mode, int n);
    inline void sampleInterruptLines (uint8_t levels);
    inline bool enterInterrupt();
    inline bool enterPending (uint8_t pending);
    inline void advance (int n);
};

inline uint8_t Cpu::fetchCode (uint16_t address) const
{
    if (codeSizeIsPowerOfTwo) [[likely]]
        return code[address & codeMask];
    return code[address % codeSize];
}

} // namespace mcs51
