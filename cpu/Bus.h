// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace mcs51
{

// Everything outside the chip: external data memory, the four ports and the
// end of a serial transmission. No operation may call back into the core.
class Bus
{
public:
    virtual ~Bus() = default;

    virtual uint8_t readXdata (uint16_t address) = 0;
    virtual void writeXdata (uint16_t address, uint8_t value) = 0;
    // Levels the outside drives on the port's lines (1 where nothing pulls low).
    virtual uint8_t readPort (int port) = 0;
    // The port's new output latch, after every store to it.
    virtual void writePort (int port, uint8_t latch) = 0;
    // A byte written to SBUF has been completely sent.
    virtual void serialTransmit (uint8_t byte) = 0;
};

} // namespace mcs51
