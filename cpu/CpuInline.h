// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The core's per-step path as inline definitions. Cpu.cpp builds the public
// operations from them, and the machine includes this header too, so that its
// tick loop compiles into one loop body with no call across translation units
// per instruction (the everyday build has no link-time optimisation). Only
// translation units that run the core's inner loop include it.

#include "cpu/Cpu.h"

#include <bit>

#if defined(__GNUC__)
#define MCS51_INLINE inline __attribute__ ((always_inline))
#else
#define MCS51_INLINE inline
#endif

namespace mcs51
{

namespace detail
{
    constexpr int sfrIndex (uint8_t address) { return address - 0x80; }

    constexpr uint8_t CY = 0x80, AC = 0x40, OV = 0x04;

    // TCON
    constexpr uint8_t IT0 = 0x01, IE0 = 0x02, IT1 = 0x04, IE1 = 0x08,
                      TR0 = 0x10, TF0 = 0x20, TR1 = 0x40, TF1 = 0x80;
    // SCON
    constexpr uint8_t RI = 0x01, TI = 0x02, RB8 = 0x04, REN = 0x10;

    constexpr bool isPort (uint8_t address) { return (address & 0xCF) == 0x80; }
    constexpr int portNumber (uint8_t address) { return (address >> 4) & 3; }

    constexpr uint16_t vectors[5] = { 0x0003, 0x000B, 0x0013, 0x001B, 0x0023 };
    // Interrupt flag each source clears on entry (the serial source clears none).
    constexpr uint8_t entryClearsTcon[5] = { IE0, TF0, IE1, TF1, 0 };

    // TCON's four interrupt flags moved to their sources' bits 0-3, the bits
    // of IE's enables and IP's priorities: one load instead of four shifts on
    // the check that runs before every instruction.
    struct TconSources
    {
        uint8_t bits[256];
        constexpr TconSources() : bits()
        {
            for (int t = 0; t < 256; ++t)
                bits[t] = static_cast<uint8_t> (((t >> 1) & 0x01) | ((t >> 4) & 0x02)
                                                 | ((t >> 1) & 0x04) | ((t >> 4) & 0x08));
        }
    };
    inline constexpr TconSources tconSources {};

    // The new IE0 and IE1 of one interrupt sampling, from the index
    // (IT0, IT1 at bits 0 and 2) | (pins bits 2-3 at bits 3-4) | (previous
    // pins bits 2-3 at bits 5-6): TCON becomes (TCON AND keep) OR set. A
    // level-triggered flag follows its line (low sets it, high clears it); an
    // edge-triggered flag is only ever set, by a falling edge.
    struct LineSampling
    {
        uint8_t keep[128];
        uint8_t set[128];
        constexpr LineSampling() : keep(), set()
        {
            for (int index = 0; index < 128; ++index)
            {
                uint8_t keepBits = 0xFF;
                uint8_t setBits = 0;
                for (int line = 0; line < 2; ++line)
                {
                    const uint8_t flag = line == 0 ? IE0 : IE1;
                    const bool edgeMode = (index >> (2 * line)) & 1;
                    const bool pinLow = ! ((index >> (3 + line)) & 1);
                    const bool wasHigh = (index >> (5 + line)) & 1;
                    if (edgeMode)
                    {
                        if (wasHigh && pinLow)
                            setBits |= flag;
                    }
                    else
                    {
                        keepBits &= static_cast<uint8_t> (~flag);
                        if (pinLow)
                            setBits |= flag;
                    }
                }
                keep[index] = keepBits;
                set[index] = setBits;
            }
        }
    };
    inline constexpr LineSampling lineSampling {};

    // e mod p for the few cycles (e, 0-3) a reloading 8-bit timer runs past
    // its wrap within one step, and its period p (1-4, longer periods taken
    // as 4, which leaves e unchanged): [e][p - 1].
    inline constexpr uint8_t reloadRemainder[4][4] = {
        { 0, 0, 0, 0 }, { 0, 1, 1, 1 }, { 0, 0, 2, 2 }, { 0, 1, 0, 3 },
    };
}

// Only the core's own translation units and the machine's tick include this
// header, so the short register-bit names may stand unqualified here.
using namespace detail;

// ---------------------------------------------------------------------------
// Memory spaces

MCS51_INLINE uint8_t Cpu::nextCodeByte()
{
    return fetchCode (pc++);
}

MCS51_INLINE uint16_t Cpu::dptr() const
{
    return static_cast<uint16_t> (sfr[sfrIndex (sfrAddr::DPL)] | (sfr[sfrIndex (sfrAddr::DPH)] << 8));
}

MCS51_INLINE void Cpu::setDptr (uint16_t value)
{
    sfr[sfrIndex (sfrAddr::DPL)] = static_cast<uint8_t> (value);
    sfr[sfrIndex (sfrAddr::DPH)] = static_cast<uint8_t> (value >> 8);
}

MCS51_INLINE uint8_t Cpu::loadDirect (uint8_t address)
{
    if (address < 0x80)
        return iram[address];
    if (isPort (address))
        return sfr[sfrIndex (address)] & bus->readPort (portNumber (address));
    return sfr[sfrIndex (address)];
}

// Read-modify-write instructions see a port's latch, not its lines.
MCS51_INLINE uint8_t Cpu::readLatch (uint8_t address) const
{
    return address < 0x80 ? iram[address] : sfr[sfrIndex (address)];
}

MCS51_INLINE int32_t Cpu::serialByteTime()
{
    const int smod = sfr[sfrIndex (sfrAddr::PCON)] >> 7;
    return 10 * (32 >> smod) * (256 - sfr[sfrIndex (sfrAddr::TH1)]);
}

// Internal RAM inline; the SFR side, with its port and SBUF effects, stays
// out of line in writeDirect.
MCS51_INLINE void Cpu::storeDirect (uint8_t address, uint8_t value)
{
    if (address < 0x80)
        iram[address] = value;
    else
        writeDirect (address, value);
}

MCS51_INLINE bool Cpu::loadBit (uint8_t bit)
{
    if (bit < 0x80)
        return (iram[0x20 + (bit >> 3)] >> (bit & 7)) & 1;
    const uint8_t address = bit & 0xF8;
    uint8_t byte = sfr[sfrIndex (address)];
    if (isPort (address))
        byte &= bus->readPort (portNumber (address));
    return (byte >> (bit & 7)) & 1;
}

MCS51_INLINE void Cpu::storeBit (uint8_t bit, bool value)
{
    if (bit >= 0x80)
    {
        writeBit (bit, value);
        return;
    }
    const uint8_t mask = static_cast<uint8_t> (1u << (bit & 7));
    uint8_t& byte = iram[0x20 + (bit >> 3)];
    byte = value ? (byte | mask) : (byte & ~mask);
}

// ---------------------------------------------------------------------------
// Stack, jumps and arithmetic helpers

MCS51_INLINE void Cpu::push (uint8_t value)
{
    iram[++sp()] = value;
}

MCS51_INLINE uint8_t Cpu::pop()
{
    return iram[sp()--];
}

MCS51_INLINE void Cpu::pushPc()
{
    push (static_cast<uint8_t> (pc));
    push (static_cast<uint8_t> (pc >> 8));
}

MCS51_INLINE void Cpu::popPc()
{
    const uint8_t high = pop();
    const uint8_t low = pop();
    pc = static_cast<uint16_t> ((high << 8) | low);
}

MCS51_INLINE void Cpu::relativeJump (uint8_t rel)
{
    pc = static_cast<uint16_t> (pc + static_cast<int8_t> (rel));
}

MCS51_INLINE void Cpu::setCarry (bool value)
{
    psw() = static_cast<uint8_t> ((psw() & ~CY) | (value ? CY : 0));
}

MCS51_INLINE void Cpu::add (uint8_t b, int carryIn)
{
    const uint8_t a = acc();
    const unsigned s = a + b + carryIn;
    uint8_t flags = 0;
    if (s > 0xFF)
        flags |= CY;
    if ((a & 0x0F) + (b & 0x0F) + carryIn > 0x0F)
        flags |= AC;
    if (((~(a ^ b)) & (a ^ s)) & 0x80)
        flags |= OV;
    psw() = static_cast<uint8_t> ((psw() & ~(CY | AC | OV)) | flags);
    acc() = static_cast<uint8_t> (s);
}

MCS51_INLINE void Cpu::subtractWithBorrow (uint8_t b)
{
    const uint8_t a = acc();
    const int c = psw() >> 7;
    const int d = a - b - c;
    uint8_t flags = 0;
    if (d < 0)
        flags |= CY;
    if ((a & 0x0F) - (b & 0x0F) - c < 0)
        flags |= AC;
    if (((a ^ b) & (a ^ d)) & 0x80)
        flags |= OV;
    psw() = static_cast<uint8_t> ((psw() & ~(CY | AC | OV)) | flags);
    acc() = static_cast<uint8_t> (d);
}

MCS51_INLINE void Cpu::compareAndJump (uint8_t first, uint8_t second)
{
    const uint8_t rel = nextCodeByte();
    setCarry (first < second);
    if (first != second)
        relativeJump (rel);
}

// ---------------------------------------------------------------------------
// Instructions

#define CASE2(base) case (base): case (base) + 1
#define CASE8(base) \
    case (base): case (base) + 1: case (base) + 2: case (base) + 3: \
    case (base) + 4: case (base) + 5: case (base) + 6: case (base) + 7

MCS51_INLINE int Cpu::dispatch (uint8_t opcode)
{
    ++pc;
    const int n = opcode & 7;
    const int i = opcode & 1;

    switch (opcode)
    {
        // --- branches -------------------------------------------------------
        case 0x00: case 0xA5: return 1; // NOP, and the reserved opcode

        case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1: // AJMP
        {
            const uint8_t low = nextCodeByte();
            pc = static_cast<uint16_t> ((pc & 0xF800) | ((opcode & 0xE0) << 3) | low);
            return 2;
        }
        case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1: // ACALL
        {
            const uint8_t low = nextCodeByte();
            pushPc();
            pc = static_cast<uint16_t> ((pc & 0xF800) | ((opcode & 0xE0) << 3) | low);
            return 2;
        }
        case 0x02: // LJMP
        {
            const uint8_t high = nextCodeByte();
            const uint8_t low = nextCodeByte();
            pc = static_cast<uint16_t> ((high << 8) | low);
            return 2;
        }
        case 0x12: // LCALL
        {
            const uint8_t high = nextCodeByte();
            const uint8_t low = nextCodeByte();
            pushPc();
            pc = static_cast<uint16_t> ((high << 8) | low);
            return 2;
        }
        case 0x22: popPc(); return 2; // RET
        case 0x32: // RETI
            popPc();
            if (inService & 2)
                inService &= static_cast<uint8_t> (~2);
            else
                inService &= static_cast<uint8_t> (~1);
            return 2;
        case 0x80: relativeJump (nextCodeByte()); return 2; // SJMP
        case 0x73: pc = static_cast<uint16_t> (acc() + dptr()); return 2; // JMP @A+DPTR
        case 0x60: { const uint8_t rel = nextCodeByte(); if (acc() == 0) relativeJump (rel); return 2; }
        case 0x70: { const uint8_t rel = nextCodeByte(); if (acc() != 0) relativeJump (rel); return 2; }
        case 0x40: { const uint8_t rel = nextCodeByte(); if (psw() & CY) relativeJump (rel); return 2; }
        case 0x50: { const uint8_t rel = nextCodeByte(); if (! (psw() & CY)) relativeJump (rel); return 2; }
        case 0x20: // JB
        {
            const uint8_t bit = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            if (loadBit (bit))
                relativeJump (rel);
            return 2;
        }
        case 0x30: // JNB
        {
            const uint8_t bit = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            if (! loadBit (bit))
                relativeJump (rel);
            return 2;
        }
        case 0x10: // JBC
        {
            const uint8_t bit = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            if (loadBit (bit))
            {
                storeBit (bit, false);
                relativeJump (rel);
            }
            return 2;
        }
        case 0xB4: { const uint8_t data = nextCodeByte(); compareAndJump (acc(), data); return 2; }
        case 0xB5: { const uint8_t value = loadDirect (nextCodeByte()); compareAndJump (acc(), value); return 2; }
        CASE2 (0xB6): { const uint8_t data = nextCodeByte(); compareAndJump (indirect (i), data); return 2; }
        CASE8 (0xB8): { const uint8_t data = nextCodeByte(); compareAndJump (reg (n), data); return 2; }
        case 0xD5: // DJNZ direct
        {
            const uint8_t address = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            const uint8_t value = static_cast<uint8_t> (readLatch (address) - 1);
            storeDirect (address, value);
            if (value != 0)
                relativeJump (rel);
            return 2;
        }
        CASE8 (0xD8): // DJNZ Rn
        {
            const uint8_t rel = nextCodeByte();
            if (--reg (n) != 0)
                relativeJump (rel);
            return 2;
        }

        // --- data transfer --------------------------------------------------
        case 0x74: acc() = nextCodeByte(); return 1;
        case 0xE5: acc() = loadDirect (nextCodeByte()); return 1;
        CASE2 (0xE6): acc() = indirect (i); return 1;
        CASE8 (0xE8): acc() = reg (n); return 1;
        case 0xF5: storeDirect (nextCodeByte(), acc()); return 1;
        CASE2 (0xF6): indirect (i) = acc(); return 1;
        CASE8 (0xF8): reg (n) = acc(); return 1;
        case 0x75:
        {
            const uint8_t address = nextCodeByte();
            storeDirect (address, nextCodeByte());
            return 2;
        }
        CASE2 (0x76): indirect (i) = nextCodeByte(); return 1;
        CASE8 (0x78): reg (n) = nextCodeByte(); return 1;
        case 0x85:
        {
            const uint8_t source = nextCodeByte();
            const uint8_t destination = nextCodeByte();
            storeDirect (destination, loadDirect (source));
            return 2;
        }
        CASE2 (0x86): storeDirect (nextCodeByte(), indirect (i)); return 2;
        CASE8 (0x88): storeDirect (nextCodeByte(), reg (n)); return 2;
        CASE2 (0xA6): { const uint8_t value = loadDirect (nextCodeByte()); indirect (i) = value; return 2; }
        CASE8 (0xA8): { const uint8_t value = loadDirect (nextCodeByte()); reg (n) = value; return 2; }
        case 0x90:
        {
            const uint8_t high = nextCodeByte();
            const uint8_t low = nextCodeByte();
            setDptr (static_cast<uint16_t> ((high << 8) | low));
            return 2;
        }
        case 0x93: acc() = fetchCode (static_cast<uint16_t> (acc() + dptr())); return 2;
        case 0x83: acc() = fetchCode (static_cast<uint16_t> (acc() + pc)); return 2;
        case 0xE0: acc() = bus->readXdata (dptr()); return 2;
        CASE2 (0xE2):
            acc() = bus->readXdata (static_cast<uint16_t> ((sfr[sfrIndex (sfrAddr::P2)] << 8) | reg (i)));
            return 2;
        case 0xF0: bus->writeXdata (dptr(), acc()); return 2;
        CASE2 (0xF2):
            bus->writeXdata (static_cast<uint16_t> ((sfr[sfrIndex (sfrAddr::P2)] << 8) | reg (i)), acc());
            return 2;
        case 0xC0: // PUSH: the value is taken before SP moves, so PUSH SP stores the old SP
        {
            const uint8_t value = loadDirect (nextCodeByte());
            push (value);
            return 2;
        }
        case 0xD0: // POP: the store comes after SP moves, so POP SP leaves the popped byte
        {
            const uint8_t address = nextCodeByte();
            const uint8_t value = pop();
            storeDirect (address, value);
            return 2;
        }
        case 0xC5:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t value = loadDirect (address);
            storeDirect (address, acc());
            acc() = value;
            return 1;
        }
        CASE2 (0xC6): { const uint8_t value = indirect (i); indirect (i) = acc(); acc() = value; return 1; }
        CASE8 (0xC8): { const uint8_t value = reg (n); reg (n) = acc(); acc() = value; return 1; }
        CASE2 (0xD6):
        {
            uint8_t& cell = indirect (i);
            const uint8_t a = acc();
            acc() = static_cast<uint8_t> ((a & 0xF0) | (cell & 0x0F));
            cell = static_cast<uint8_t> ((cell & 0xF0) | (a & 0x0F));
            return 1;
        }

        // --- arithmetic -----------------------------------------------------
        case 0x24: add (nextCodeByte(), 0); return 1;
        case 0x25: add (loadDirect (nextCodeByte()), 0); return 1;
        CASE2 (0x26): add (indirect (i), 0); return 1;
        CASE8 (0x28): add (reg (n), 0); return 1;
        case 0x34: add (nextCodeByte(), psw() >> 7); return 1;
        case 0x35: add (loadDirect (nextCodeByte()), psw() >> 7); return 1;
        CASE2 (0x36): add (indirect (i), psw() >> 7); return 1;
        CASE8 (0x38): add (reg (n), psw() >> 7); return 1;
        case 0x94: subtractWithBorrow (nextCodeByte()); return 1;
        case 0x95: subtractWithBorrow (loadDirect (nextCodeByte())); return 1;
        CASE2 (0x96): subtractWithBorrow (indirect (i)); return 1;
        CASE8 (0x98): subtractWithBorrow (reg (n)); return 1;

        case 0x04: ++acc(); return 1;
        case 0x05:
        {
            const uint8_t address = nextCodeByte();
            storeDirect (address, static_cast<uint8_t> (readLatch (address) + 1));
            return 1;
        }
        CASE2 (0x06): ++indirect (i); return 1;
        CASE8 (0x08): ++reg (n); return 1;
        case 0x14: --acc(); return 1;
        case 0x15:
        {
            const uint8_t address = nextCodeByte();
            storeDirect (address, static_cast<uint8_t> (readLatch (address) - 1));
            return 1;
        }
        CASE2 (0x16): --indirect (i); return 1;
        CASE8 (0x18): --reg (n); return 1;
        case 0xA3: setDptr (static_cast<uint16_t> (dptr() + 1)); return 2;

        case 0xA4: // MUL AB
        {
            uint8_t& b = sfr[sfrIndex (sfrAddr::B)];
            const unsigned p = acc() * b;
            acc() = static_cast<uint8_t> (p);
            b = static_cast<uint8_t> (p >> 8);
            psw() = static_cast<uint8_t> ((psw() & ~(CY | OV)) | (p > 0xFF ? OV : 0));
            return 4;
        }
        case 0x84: // DIV AB
        {
            uint8_t& b = sfr[sfrIndex (sfrAddr::B)];
            if (b == 0)
            {
                psw() = static_cast<uint8_t> ((psw() & ~CY) | OV);
                return 4;
            }
            const uint8_t a = acc();
            acc() = static_cast<uint8_t> (a / b);
            b = static_cast<uint8_t> (a % b);
            psw() = static_cast<uint8_t> (psw() & ~(CY | OV));
            return 4;
        }
        case 0xD4: // DA A
        {
            unsigned t = acc();
            if ((t & 0x0F) > 9 || (psw() & AC))
                t += 6;
            if (t > 0xFF || ((t >> 4) & 0x0F) > 9 || (psw() & CY))
            {
                t += 0x60;
                psw() |= CY;
            }
            acc() = static_cast<uint8_t> (t);
            return 1;
        }

        // --- logic ----------------------------------------------------------
        case 0x42: { const uint8_t address = nextCodeByte(); storeDirect (address, readLatch (address) | acc()); return 1; }
        case 0x52: { const uint8_t address = nextCodeByte(); storeDirect (address, readLatch (address) & acc()); return 1; }
        case 0x62: { const uint8_t address = nextCodeByte(); storeDirect (address, readLatch (address) ^ acc()); return 1; }
        case 0x43:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            storeDirect (address, readLatch (address) | data);
            return 2;
        }
        case 0x53:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            storeDirect (address, readLatch (address) & data);
            return 2;
        }
        case 0x63:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            storeDirect (address, readLatch (address) ^ data);
            return 2;
        }
        case 0x44: acc() |= nextCodeByte(); return 1;
        case 0x54: acc() &= nextCodeByte(); return 1;
        case 0x64: acc() ^= nextCodeByte(); return 1;
        case 0x45: acc() |= loadDirect (nextCodeByte()); return 1;
        case 0x55: acc() &= loadDirect (nextCodeByte()); return 1;
        case 0x65: acc() ^= loadDirect (nextCodeByte()); return 1;
        CASE2 (0x46): acc() |= indirect (i); return 1;
        CASE2 (0x56): acc() &= indirect (i); return 1;
        CASE2 (0x66): acc() ^= indirect (i); return 1;
        CASE8 (0x48): acc() |= reg (n); return 1;
        CASE8 (0x58): acc() &= reg (n); return 1;
        CASE8 (0x68): acc() ^= reg (n); return 1;
        case 0xE4: acc() = 0; return 1;
        case 0xF4: acc() = static_cast<uint8_t> (~acc()); return 1;
        case 0x23: acc() = static_cast<uint8_t> ((acc() << 1) | (acc() >> 7)); return 1;
        case 0x03: acc() = static_cast<uint8_t> ((acc() >> 1) | (acc() << 7)); return 1;
        case 0x33: // RLC A
        {
            const uint8_t a = acc();
            acc() = static_cast<uint8_t> ((a << 1) | (psw() >> 7));
            setCarry (a & 0x80);
            return 1;
        }
        case 0x13: // RRC A
        {
            const uint8_t a = acc();
            acc() = static_cast<uint8_t> ((a >> 1) | (psw() & CY));
            setCarry (a & 1);
            return 1;
        }
        case 0xC4: acc() = static_cast<uint8_t> ((acc() << 4) | (acc() >> 4)); return 1;

        // --- bits -----------------------------------------------------------
        case 0xC3: psw() &= static_cast<uint8_t> (~CY); return 1;
        case 0xD3: psw() |= CY; return 1;
        case 0xB3: psw() ^= CY; return 1;
        case 0xC2: storeBit (nextCodeByte(), false); return 1;
        case 0xD2: storeBit (nextCodeByte(), true); return 1;
        case 0xB2: { const uint8_t bit = nextCodeByte(); storeBit (bit, ! loadBit (bit)); return 1; }
        case 0x82: { const uint8_t bit = nextCodeByte(); if (! loadBit (bit)) setCarry (false); return 2; }
        case 0xB0: { const uint8_t bit = nextCodeByte(); if (loadBit (bit)) setCarry (false); return 2; }
        case 0x72: { const uint8_t bit = nextCodeByte(); if (loadBit (bit)) setCarry (true); return 2; }
        case 0xA0: { const uint8_t bit = nextCodeByte(); if (! loadBit (bit)) setCarry (true); return 2; }
        case 0xA2: setCarry (loadBit (nextCodeByte())); return 1;
        case 0x92: storeBit (nextCodeByte(), (psw() & CY) != 0); return 2;
    }
    // Every byte value has a case above.
    return 1;
}

#undef CASE2
#undef CASE8

// ---------------------------------------------------------------------------
// Interrupts, timers and serial port

// Runs before every instruction, so it is kept free of branches: one table
// look-up gives the new IE0 and IE1 (see LineSampling). INT0 is line 2 and
// INT1 line 3. `levels` is what the bus's readPort(3) gives now.
MCS51_INLINE void Cpu::sampleInterruptLines (uint8_t levels)
{
    const uint8_t pins = levels & sfr[sfrIndex (sfrAddr::P3)];
    uint8_t& tcon = sfr[sfrIndex (sfrAddr::TCON)];
    const unsigned index = (tcon & (IT0 | IT1)) | ((pins & 0x0Cu) << 1) | ((previousP3Pins & 0x0Cu) << 3);
    tcon = static_cast<uint8_t> ((tcon & lineSampling.keep[index]) | lineSampling.set[index]);
    previousP3Pins = pins;
}

MCS51_INLINE bool Cpu::enterInterrupt()
{
    const uint8_t ie = sfr[sfrIndex (sfrAddr::IE)];
    if (! (ie & 0x80))
        return false;

    // Source k's flag lands on bit k, matching the enable bits of IE and the
    // priority bits of IP.
    const uint8_t scon = sfr[sfrIndex (sfrAddr::SCON)];
    const uint8_t flags = static_cast<uint8_t> (tconSources.bits[sfr[sfrIndex (sfrAddr::TCON)]]
                                                | ((scon & (RI | TI)) ? 0x10 : 0));
    const uint8_t pending = flags & ie & 0x1F;
    if (pending == 0 || (inService & 2)) [[likely]]
        return false;
    return enterPending (pending);
}

// Called only with a pending source and no high-priority handler running.
MCS51_INLINE bool Cpu::enterPending (uint8_t pending)
{
    const uint8_t high = pending & sfr[sfrIndex (sfrAddr::IP)];
    uint8_t chosen;
    uint8_t level;
    if (high != 0)
    {
        chosen = high;
        level = 2;
    }
    else
    {
        if (inService & 1)
            return false;
        chosen = pending;
        level = 1;
    }

    const int source = std::countr_zero (chosen);
    sfr[sfrIndex (sfrAddr::TCON)] &= static_cast<uint8_t> (~entryClearsTcon[source]);
    inService |= level;
    pushPc();
    cycles += 2;
    pc = vectors[source];
    advance (2);
    return true;
}

// One timer's n counts in modes 0 to 2 (and timer 0's TL0 in mode 3);
// returns true when it overflowed. Each register is read and written once
// and the overflow goes back to the caller, which writes TCON once for both
// timers: a byte store into sfr makes the compiler reload every other byte
// it has read, and this runs after every instruction.
MCS51_INLINE bool Cpu::countTimer (int timer, int mode, int n)
{
    uint8_t* const tl = &sfr[sfrIndex (sfrAddr::TL0) + timer];   // TL1 follows TL0
    uint8_t* const th = tl + (sfrAddr::TH0 - sfrAddr::TL0);
    const unsigned low = *tl;
    const unsigned high = *th;

    switch (mode)
    {
    case 1:
    {
        const unsigned v = (low | (high << 8)) + unsigned (n);
        *tl = static_cast<uint8_t> (v);
        *th = static_cast<uint8_t> (v >> 8);
        return v > 0xFFFF;
    }
    case 2:
    {
        // Each wrap reloads from TH, and the counts past it run on from
        // there; with TH near 0xFF a step may wrap more than once (the
        // baud-rate set-up TH1 = 0xFF wraps at every count), so the counts
        // past the first wrap are reduced modulo the period 256 - TH. An
        // instruction's step leaves at most 3 of them, which the table
        // reduces without a division; a longer advance divides.
        unsigned v = low + unsigned (n);
        const bool wrapped = v > 0xFF;
        if (wrapped)
        {
            const unsigned past = v - 0x100;
            const unsigned period = 0x100u - high;
            v = high + (past < 4 ? reloadRemainder[past][period < 4 ? period - 1 : 3] : past % period);
        }
        *tl = static_cast<uint8_t> (v);
        return wrapped;
    }
    case 0:
    {
        unsigned v = ((low & 0x1Fu) | (high << 5)) + unsigned (n);
        const bool wrapped = v >= 0x2000;
        if (wrapped)
            v -= 0x2000;
        *tl = static_cast<uint8_t> (v & 0x1F);
        *th = static_cast<uint8_t> (v >> 5);
        return wrapped;
    }
    default: // timer 0 in mode 3: TL0 is a plain 8-bit counter
    {
        const unsigned v = low + unsigned (n);
        *tl = static_cast<uint8_t> (v);
        return v > 0xFF;
    }
    }
}

MCS51_INLINE void Cpu::advance (int n)
{
    const uint8_t tcon = sfr[sfrIndex (sfrAddr::TCON)];

    if (tcon & (TR0 | TR1))
    {
        const uint8_t tmod = sfr[sfrIndex (sfrAddr::TMOD)];
        const int mode0 = tmod & 3;
        uint8_t overflows = 0;

        if ((tcon & TR0) && ! (tmod & 0x04)
            && (! (tmod & 0x08) || (bus->readPort (3) & 0x04)))
        {
            if (countTimer (0, mode0, n))
                overflows |= TF0;
            if (mode0 == 3 && (tcon & TR1))
            {
                uint8_t& th0 = sfr[sfrIndex (sfrAddr::TH0)];
                const unsigned v = th0 + unsigned (n);
                if (v > 0xFF)
                    overflows |= TF1;
                th0 = static_cast<uint8_t> (v);
            }
        }

        const int mode1 = (tmod >> 4) & 3;
        if ((tcon & TR1) && mode0 != 3 && mode1 != 3 && ! (tmod & 0x40)
            && (! (tmod & 0x80) || (bus->readPort (3) & 0x08)))
        {
            if (countTimer (1, mode1, n))
                overflows |= TF1;
        }

        sfr[sfrIndex (sfrAddr::TCON)] = static_cast<uint8_t> (tcon | overflows);
    }

    // The serial port idles most of the time: one test covers both halves
    // (no byte leaving, receiver off or with nothing in progress or queued).
    uint8_t& scon = sfr[sfrIndex (sfrAddr::SCON)];
    if (txCountdown <= 0 && (! (scon & REN) || (rxByte < 0 && rxRead == rxWrite))) [[likely]]
        return;

    if (txCountdown > 0)
    {
        txCountdown -= n;
        if (txCountdown <= 0)
        {
            txCountdown = 0;
            bus->serialTransmit (txByte);
            scon |= TI;
        }
    }

    if (scon & REN)
    {
        if (rxByte >= 0)
        {
            rxCountdown -= n;
            if (rxCountdown <= 0)
            {
                if (! (scon & RI))
                {
                    sfr[sfrIndex (sfrAddr::SBUF)] = static_cast<uint8_t> (rxByte);
                    scon |= RI;
                    if (scon & 0x80)
                        scon |= RB8;
                }
                rxByte = -1;
            }
        }
        else if (rxRead != rxWrite)
        {
            rxByte = rxQueue[rxRead & 0xFF];
            ++rxRead;
            rxCountdown = serialByteTime() - n;
        }
    }
}

// ---------------------------------------------------------------------------
// Steps

template <class Port3Levels>
MCS51_INLINE int Cpu::stepWith (Port3Levels port3Levels)
{
    sampleInterruptLines (port3Levels());
    if (enterInterrupt())
        return 2;
    const int n = dispatch (fetchCode (pc));
    cycles += static_cast<uint64_t> (n);
    advance (n);
    return n;
}

template <class Port3Levels, class BeforeStep>
MCS51_INLINE void Cpu::runUntil (uint64_t deadline, Port3Levels port3Levels, BeforeStep beforeStep)
{
    while (cycles < deadline)
    {
        beforeStep();
        stepWith (port3Levels);
    }
}

} // namespace mcs51
