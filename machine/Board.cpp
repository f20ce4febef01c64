// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Board.h"

namespace unit
{

uint8_t Board::readXdata (uint16_t)
{
    // Nothing on the board drives the data bus on a read.
    return 0xFF;
}

void Board::writeXdata (uint16_t address, uint8_t value)
{
    // Only address lines 2-0 are decoded: the registers repeat every 8 bytes.
    switch (address & 0x07)
    {
        case 0:
            // The bank the DSP does not run (it runs bank activeBank AND 1).
            program[(activeBank ^ 1) & 1][programAddress] = value;
            break;
        case 1:
            programAddress = value;
            break;
        case 2:
            control = value;
            break;
        case 3:
        {
            // An all-dark pattern never replaces a latched digit; digits go
            // dark only by ageing.
            if ((value & 0x7F) == 0x7F)
                break;
            const int select = (control >> 5) & 0x03;
            if (select != 1 && select != 2)
                break;
            const int d = select - 1;
            digitLatch[d] = value;
            if (cycleCounter != nullptr)
                digitTime[d] = *cycleCounter;
            break;
        }
        case 4:
            bankSwapRequest = true;
            break;
        default:
            break;
    }
}

uint8_t Board::readPort (int port)
{
    if (port == 1)
    {
        // Keys 0-6 sit on row 0 and keys 7-13 on row 1, each row on column
        // lines 1-7 in key order; a held key of a strobed row pulls its line low.
        unsigned pulled = 0;
        if ((p1Latch & 0x01) == 0)
            pulled |= keys & 0x7Fu;
        if ((p3Latch & 0x02) == 0)
            pulled |= (keys >> 7) & 0x7Fu;
        return static_cast<uint8_t> (~(pulled << 1));
    }
    if (port == 3)
        return port3Levels();
    return 0xFF;
}

void Board::writePort (int port, uint8_t latch)
{
    if (port == 1)
    {
        p1Latch = latch;
    }
    else if (port == 3)
    {
        p3Latch = latch;
        novram.clock (latch);
    }
}

void Board::serialTransmit (uint8_t)
{
    // The unit has no MIDI output: sent bytes go nowhere.
}

uint8_t Board::visibleDigit (int d) const
{
    if (d < 0 || d > 1 || cycleCounter == nullptr)
        return 0xFF;
    return *cycleCounter - digitTime[d] < digitHoldCycles ? digitLatch[d] : uint8_t { 0xFF };
}

uint32_t Board::displayBits() const
{
    uint32_t bits = visibleDigit (0) | (uint32_t { visibleDigit (1) } << 8);
    // The lights are active low: PATCH bit 4, PROG 3, CHAN 2, SIGNAL 1.
    for (int i = 0; i < 4; ++i)
        if ((control & (0x10 >> i)) == 0)
            bits |= 1u << (16 + i);
    return bits;
}

} // namespace unit
