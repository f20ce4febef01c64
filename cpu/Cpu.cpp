// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cpu.h"

#include <bit>
#include <cassert>
#include <cstring>

// The interpreter, the peripherals and step() share this translation unit so
// that the per-instruction path inlines into one loop body.
#if defined(__GNUC__)
#define MCS51_INLINE inline __attribute__ ((always_inline))
#else
#define MCS51_INLINE inline
#endif

namespace mcs51
{

namespace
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

    // Stand-ins for a reset given no code or no bus, a caller's error that
    // assert() reports in debug builds: the core then spins on NOPs over an
    // idle board instead of reading out of bounds.
    constexpr uint8_t noCode[1] = { 0x00 };

    class IdleBus final : public Bus
    {
    public:
        uint8_t readXdata (uint16_t) override { return 0xFF; }
        void writeXdata (uint16_t, uint8_t) override {}
        uint8_t readPort (int) override { return 0xFF; }
        void writePort (int, uint8_t) override {}
        void serialTransmit (uint8_t) override {}
    };
    IdleBus idleBus;
}

void Cpu::reset (const uint8_t* newCode, uint32_t newCodeSize, Bus* newBus)
{
    assert (newCode != nullptr && newCodeSize != 0 && newBus != nullptr);
    if (newCode == nullptr || newCodeSize == 0)
    {
        newCode = noCode;
        newCodeSize = sizeof (noCode);
    }
    if (newBus == nullptr)
        newBus = &idleBus;

    std::memset (iram, 0, sizeof (iram));
    std::memset (sfr, 0, sizeof (sfr));
    sfr[sfrIndex (sfrAddr::P0)] = 0xFF;
    sfr[sfrIndex (sfrAddr::P1)] = 0xFF;
    sfr[sfrIndex (sfrAddr::P2)] = 0xFF;
    sfr[sfrIndex (sfrAddr::P3)] = 0xFF;
    sfr[sfrIndex (sfrAddr::SP)] = 0x07;

    pc = 0;
    cycles = 0;
    inService = 0;
    txCountdown = 0;
    txByte = 0;
    rxByte = -1;
    rxCountdown = 0;
    std::memset (rxQueue, 0, sizeof (rxQueue));
    rxRead = 0;
    rxWrite = 0;
    previousP3Pins = 0xFF;
    code = newCode;
    codeSize = newCodeSize;
    bus = newBus;
    codeSizeIsPowerOfTwo = std::has_single_bit (newCodeSize);
    codeMask = codeSizeIsPowerOfTwo ? newCodeSize - 1 : 0;

    for (int port = 0; port < 4; ++port)
        bus->writePort (port, 0xFF);
}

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

uint8_t Cpu::readDirect (uint8_t address)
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

void Cpu::writeDirect (uint8_t address, uint8_t value)
{
    if (address < 0x80)
    {
        iram[address] = value;
        return;
    }
    sfr[sfrIndex (address)] = value;
    if (isPort (address))
    {
        bus->writePort (portNumber (address), value);
    }
    else if (address == sfrAddr::SBUF)
    {
        txByte = value;
        const bool smod = (sfr[sfrIndex (sfrAddr::PCON)] & 0x80) != 0;
        switch (sfr[sfrIndex (sfrAddr::SCON)] >> 6)
        {
            case 0: txCountdown = 96; break;
            case 2: txCountdown = smod ? 320 : 640; break;
            default: txCountdown = serialByteTime(); break;
        }
    }
}

bool Cpu::readBit (uint8_t bit)
{
    if (bit < 0x80)
        return (iram[0x20 + (bit >> 3)] >> (bit & 7)) & 1;
    const uint8_t address = bit & 0xF8;
    uint8_t byte = sfr[sfrIndex (address)];
    if (isPort (address))
        byte &= bus->readPort (portNumber (address));
    return (byte >> (bit & 7)) & 1;
}

void Cpu::writeBit (uint8_t bit, bool value)
{
    const uint8_t mask = static_cast<uint8_t> (1u << (bit & 7));
    if (bit < 0x80)
    {
        uint8_t& byte = iram[0x20 + (bit >> 3)];
        byte = value ? (byte | mask) : (byte & ~mask);
        return;
    }
    const uint8_t address = bit & 0xF8;
    uint8_t& byte = sfr[sfrIndex (address)];
    byte = value ? (byte | mask) : (byte & ~mask);
    if (isPort (address))
        bus->writePort (portNumber (address), byte);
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

int Cpu::execute (uint8_t opcode)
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
            if (readBit (bit))
                relativeJump (rel);
            return 2;
        }
        case 0x30: // JNB
        {
            const uint8_t bit = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            if (! readBit (bit))
                relativeJump (rel);
            return 2;
        }
        case 0x10: // JBC
        {
            const uint8_t bit = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            if (readBit (bit))
            {
                writeBit (bit, false);
                relativeJump (rel);
            }
            return 2;
        }
        case 0xB4: { const uint8_t data = nextCodeByte(); compareAndJump (acc(), data); return 2; }
        case 0xB5: { const uint8_t value = readDirect (nextCodeByte()); compareAndJump (acc(), value); return 2; }
        CASE2 (0xB6): { const uint8_t data = nextCodeByte(); compareAndJump (indirect (i), data); return 2; }
        CASE8 (0xB8): { const uint8_t data = nextCodeByte(); compareAndJump (reg (n), data); return 2; }
        case 0xD5: // DJNZ direct
        {
            const uint8_t address = nextCodeByte();
            const uint8_t rel = nextCodeByte();
            const uint8_t value = static_cast<uint8_t> (readLatch (address) - 1);
            writeDirect (address, value);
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
        case 0xE5: acc() = readDirect (nextCodeByte()); return 1;
        CASE2 (0xE6): acc() = indirect (i); return 1;
        CASE8 (0xE8): acc() = reg (n); return 1;
        case 0xF5: writeDirect (nextCodeByte(), acc()); return 1;
        CASE2 (0xF6): indirect (i) = acc(); return 1;
        CASE8 (0xF8): reg (n) = acc(); return 1;
        case 0x75:
        {
            const uint8_t address = nextCodeByte();
            writeDirect (address, nextCodeByte());
            return 2;
        }
        CASE2 (0x76): indirect (i) = nextCodeByte(); return 1;
        CASE8 (0x78): reg (n) = nextCodeByte(); return 1;
        case 0x85:
        {
            const uint8_t source = nextCodeByte();
            const uint8_t destination = nextCodeByte();
            writeDirect (destination, readDirect (source));
            return 2;
        }
        CASE2 (0x86): writeDirect (nextCodeByte(), indirect (i)); return 2;
        CASE8 (0x88): writeDirect (nextCodeByte(), reg (n)); return 2;
        CASE2 (0xA6): { const uint8_t value = readDirect (nextCodeByte()); indirect (i) = value; return 2; }
        CASE8 (0xA8): { const uint8_t value = readDirect (nextCodeByte()); reg (n) = value; return 2; }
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
            const uint8_t value = readDirect (nextCodeByte());
            push (value);
            return 2;
        }
        case 0xD0: // POP: the store comes after SP moves, so POP SP leaves the popped byte
        {
            const uint8_t address = nextCodeByte();
            const uint8_t value = pop();
            writeDirect (address, value);
            return 2;
        }
        case 0xC5:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t value = readDirect (address);
            writeDirect (address, acc());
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
        case 0x25: add (readDirect (nextCodeByte()), 0); return 1;
        CASE2 (0x26): add (indirect (i), 0); return 1;
        CASE8 (0x28): add (reg (n), 0); return 1;
        case 0x34: add (nextCodeByte(), psw() >> 7); return 1;
        case 0x35: add (readDirect (nextCodeByte()), psw() >> 7); return 1;
        CASE2 (0x36): add (indirect (i), psw() >> 7); return 1;
        CASE8 (0x38): add (reg (n), psw() >> 7); return 1;
        case 0x94: subtractWithBorrow (nextCodeByte()); return 1;
        case 0x95: subtractWithBorrow (readDirect (nextCodeByte())); return 1;
        CASE2 (0x96): subtractWithBorrow (indirect (i)); return 1;
        CASE8 (0x98): subtractWithBorrow (reg (n)); return 1;

        case 0x04: ++acc(); return 1;
        case 0x05:
        {
            const uint8_t address = nextCodeByte();
            writeDirect (address, static_cast<uint8_t> (readLatch (address) + 1));
            return 1;
        }
        CASE2 (0x06): ++indirect (i); return 1;
        CASE8 (0x08): ++reg (n); return 1;
        case 0x14: --acc(); return 1;
        case 0x15:
        {
            const uint8_t address = nextCodeByte();
            writeDirect (address, static_cast<uint8_t> (readLatch (address) - 1));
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
        case 0x42: { const uint8_t address = nextCodeByte(); writeDirect (address, readLatch (address) | acc()); return 1; }
        case 0x52: { const uint8_t address = nextCodeByte(); writeDirect (address, readLatch (address) & acc()); return 1; }
        case 0x62: { const uint8_t address = nextCodeByte(); writeDirect (address, readLatch (address) ^ acc()); return 1; }
        case 0x43:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            writeDirect (address, readLatch (address) | data);
            return 2;
        }
        case 0x53:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            writeDirect (address, readLatch (address) & data);
            return 2;
        }
        case 0x63:
        {
            const uint8_t address = nextCodeByte();
            const uint8_t data = nextCodeByte();
            writeDirect (address, readLatch (address) ^ data);
            return 2;
        }
        case 0x44: acc() |= nextCodeByte(); return 1;
        case 0x54: acc() &= nextCodeByte(); return 1;
        case 0x64: acc() ^= nextCodeByte(); return 1;
        case 0x45: acc() |= readDirect (nextCodeByte()); return 1;
        case 0x55: acc() &= readDirect (nextCodeByte()); return 1;
        case 0x65: acc() ^= readDirect (nextCodeByte()); return 1;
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
        case 0xC2: writeBit (nextCodeByte(), false); return 1;
        case 0xD2: writeBit (nextCodeByte(), true); return 1;
        case 0xB2: { const uint8_t bit = nextCodeByte(); writeBit (bit, ! readBit (bit)); return 1; }
        case 0x82: { const uint8_t bit = nextCodeByte(); if (! readBit (bit)) setCarry (false); return 2; }
        case 0xB0: { const uint8_t bit = nextCodeByte(); if (readBit (bit)) setCarry (false); return 2; }
        case 0x72: { const uint8_t bit = nextCodeByte(); if (readBit (bit)) setCarry (true); return 2; }
        case 0xA0: { const uint8_t bit = nextCodeByte(); if (! readBit (bit)) setCarry (true); return 2; }
        case 0xA2: setCarry (readBit (nextCodeByte())); return 1;
        case 0x92: writeBit (nextCodeByte(), (psw() & CY) != 0); return 2;
    }
    // Every byte value has a case above.
    return 1;
}

#undef CASE2
#undef CASE8

// ---------------------------------------------------------------------------
// Interrupts, timers and serial port

void Cpu::sampleExternalInterrupts()
{
    sampleInterruptLines();
}

// Runs before every instruction, so it is kept free of branches. INT0 is
// line 2 and sets IE0 (TCON bit 1); INT1 is line 3 and sets IE1 (bit 3); a
// type bit ITx sits one place below its flag.
MCS51_INLINE void Cpu::sampleInterruptLines()
{
    const uint8_t pins = bus->readPort (3) & sfr[sfrIndex (sfrAddr::P3)];
    uint8_t& tcon = sfr[sfrIndex (sfrAddr::TCON)];
    const uint8_t low = static_cast<uint8_t> (~pins);
    const uint8_t falling = previousP3Pins & low;
    const uint8_t edgeMode = static_cast<uint8_t> ((tcon << 1) & (IE0 | IE1));
    const uint8_t levelMode = static_cast<uint8_t> (~edgeMode & (IE0 | IE1));
    const uint8_t level = static_cast<uint8_t> (((low >> 1) & IE0) | (low & IE1));
    const uint8_t edge = static_cast<uint8_t> (((falling >> 1) & IE0) | (falling & IE1));
    tcon = static_cast<uint8_t> ((tcon & ~levelMode) | (level & levelMode) | (edge & edgeMode));
    previousP3Pins = pins;
}

bool Cpu::acceptInterrupt()
{
    return enterInterrupt();
}

MCS51_INLINE bool Cpu::enterInterrupt()
{
    const uint8_t ie = sfr[sfrIndex (sfrAddr::IE)];
    if (! (ie & 0x80))
        return false;

    const uint8_t tcon = sfr[sfrIndex (sfrAddr::TCON)];
    const uint8_t scon = sfr[sfrIndex (sfrAddr::SCON)];
    if (((tcon & (IE0 | TF0 | IE1 | TF1)) | (scon & (RI | TI))) == 0)
        return false;
    // Source k's flag lands on bit k, matching the enable bits of IE and the
    // priority bits of IP.
    const uint8_t flags = static_cast<uint8_t> (((tcon >> 1) & 0x01) | ((tcon >> 4) & 0x02)
                                                | ((tcon >> 1) & 0x04) | ((tcon >> 4) & 0x08)
                                                | ((scon & (RI | TI)) ? 0x10 : 0));
    const uint8_t pending = flags & ie & 0x1F;
    if (pending == 0 || (inService & 2))
        return false;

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

// One timer's n counts in modes 0 to 2 (and timer 0's TL0 in mode 3); the
// overflow flag is TF0 for timer 0 and TF1 for timer 1.
MCS51_INLINE void Cpu::countTimer (int timer, int mode, int n)
{
    uint8_t& tl = sfr[sfrIndex (timer == 0 ? sfrAddr::TL0 : sfrAddr::TL1)];
    uint8_t& th = sfr[sfrIndex (timer == 0 ? sfrAddr::TH0 : sfrAddr::TH1)];
    uint8_t& tcon = sfr[sfrIndex (sfrAddr::TCON)];
    const uint8_t overflowFlag = timer == 0 ? TF0 : TF1;

    switch (mode)
    {
        case 0:
        {
            unsigned v = ((tl & 0x1Fu) | (unsigned (th) << 5)) + unsigned (n);
            if (v >= 0x2000)
            {
                tcon |= overflowFlag;
                v -= 0x2000;
            }
            tl = static_cast<uint8_t> (v & 0x1F);
            th = static_cast<uint8_t> (v >> 5);
            break;
        }
        case 1:
        {
            unsigned v = (tl | (unsigned (th) << 8)) + unsigned (n);
            if (v > 0xFFFF)
                tcon |= overflowFlag;
            tl = static_cast<uint8_t> (v);
            th = static_cast<uint8_t> (v >> 8);
            break;
        }
        case 2:
        {
            unsigned v = tl + unsigned (n);
            // Each wrap reloads from TH; with TH near 0xFF a step may wrap twice.
            while (v > 0xFF)
            {
                tcon |= overflowFlag;
                v = v - 0x100 + th;
            }
            tl = static_cast<uint8_t> (v);
            break;
        }
        default: // timer 0 in mode 3: TL0 is a plain 8-bit counter
        {
            const unsigned v = tl + unsigned (n);
            if (v > 0xFF)
                tcon |= overflowFlag;
            tl = static_cast<uint8_t> (v);
            break;
        }
    }
}

void Cpu::advancePeripherals (int n)
{
    advance (n);
}

MCS51_INLINE void Cpu::advance (int n)
{
    uint8_t& tcon = sfr[sfrIndex (sfrAddr::TCON)];

    if (tcon & (TR0 | TR1))
    {
        const uint8_t tmod = sfr[sfrIndex (sfrAddr::TMOD)];
        const int mode0 = tmod & 3;

        if ((tcon & TR0) && ! (tmod & 0x04)
            && (! (tmod & 0x08) || (bus->readPort (3) & 0x04)))
        {
            countTimer (0, mode0, n);
            if (mode0 == 3 && (tcon & TR1))
            {
                uint8_t& th0 = sfr[sfrIndex (sfrAddr::TH0)];
                const unsigned v = th0 + unsigned (n);
                if (v > 0xFF)
                    tcon |= TF1;
                th0 = static_cast<uint8_t> (v);
            }
        }

        const int mode1 = (tmod >> 4) & 3;
        if ((tcon & TR1) && mode0 != 3 && mode1 != 3 && ! (tmod & 0x40)
            && (! (tmod & 0x80) || (bus->readPort (3) & 0x08)))
            countTimer (1, mode1, n);
    }

    if (txCountdown > 0)
    {
        txCountdown -= n;
        if (txCountdown <= 0)
        {
            txCountdown = 0;
            bus->serialTransmit (txByte);
            sfr[sfrIndex (sfrAddr::SCON)] |= TI;
        }
    }

    uint8_t& scon = sfr[sfrIndex (sfrAddr::SCON)];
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

int Cpu::step()
{
    sampleInterruptLines();
    if (enterInterrupt())
        return 2;
    const int n = execute (fetchCode (pc));
    cycles += static_cast<uint64_t> (n);
    advance (n);
    return n;
}

} // namespace mcs51
