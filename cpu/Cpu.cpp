// SPDX-License-Identifier: GPL-3.0-or-later
#include "cpu/Cpu.h"
#include "cpu/CpuInline.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace mcs51
{

namespace
{
    // Stand-ins for a reset given no code or no bus, a caller's error that
    // assert() reports in debug builds: the core then spins on NOPs over an
    // idle board instead of reading out of bounds.
    constexpr uint8_t noCode[1] = { 0x00 };

    // Stands in for a missing bus: every read returns 0xFF, so all port lines read high and
    // nothing pulls low, and every write is dropped.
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

// A null or empty code image falls back to noCode, and a null bus to idleBus. All of internal RAM
// and the SFRs are cleared, then the ports and SP are given their reset values.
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
    // With SP at 0x07, the first push lands in iram[0x08].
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
    // Starting the pins high means a line already low at the first sampling counts as a falling
    // edge in edge-triggered mode.
    previousP3Pins = 0xFF;
    code = newCode;
    codeSize = newCodeSize;
    bus = newBus;
    // A code size of 65,536 gives codeMask 0xFFFF. A size such as 40,000 is not a power of two, so
    // fetchCode falls back to modulo.
    codeSizeIsPowerOfTwo = std::has_single_bit (newCodeSize);
    codeMask = codeSizeIsPowerOfTwo ? newCodeSize - 1 : 0;

    // Tells the bus about the 0xFF latches the ports now hold.
    for (int port = 0; port < 4; ++port)
        bus->writePort (port, 0xFF);
}

// ---------------------------------------------------------------------------
// The public operations, each one the inline path in CpuInline.h.

uint8_t Cpu::readDirect (uint8_t address)
{
    return loadDirect (address);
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
        // SCON bits 7-6 select the serial mode. Modes 1 and 3 take their time from timer 1; for
        // example, TH1 = 0xFD with SMOD clear gives 10 * 32 * 3 = 960 cycles.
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
    return loadBit (bit);
}

void Cpu::writeBit (uint8_t bit, bool value)
{
    const uint8_t mask = static_cast<uint8_t> (1u << (bit & 7));
    if (bit < 0x80)
    {
        // Bit addresses below 0x80 live in iram 0x20-0x2F. For example, bit 0x13 is bit 3 of
        // iram[0x22]; above 0x80, bit 0xB2 is bit 2 of P3.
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

int Cpu::execute (uint8_t opcode)
{
    return dispatch (opcode);
}

void Cpu::sampleExternalInterrupts()
{
    sampleInterruptLines (bus->readPort (3));
}

bool Cpu::acceptInterrupt()
{
    return enterInterrupt();
}

void Cpu::advancePeripherals (int n)
{
    advance (n);
}

int Cpu::step()
{
    // The out-of-line step pays the virtual readPort(3) call, which inline callers of stepWith
    // avoid.
    return stepWith ([this] { return bus->readPort (3); });
}

} // namespace mcs51
