// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NovramBlock.h"

#include <cstdint>

namespace unit
{

// The serial NOVRAM on port 3, modelled at the level of its pins.
class Novram
{
public:
    uint16_t ram[16] {};
    uint16_t eeprom[16] {};
    bool writeEnable = false;
    bool prevCE = false;
    bool prevSK = false;
    int32_t state = 0;           // 0 command, 1 write data, 2 read data, 3 done
    uint8_t commandShift = 0;
    int32_t bitCount = 0;
    int32_t address = 0;
    uint16_t dataShift = 0;
    bool dataOut = true;
    bool eepromChanged = false;  // raised by a store that changed the EEPROM; cleared by the processor

    // One write of the port 3 latch (CE bit 5, SK bit 4, DI bit 3).
    void clock (uint8_t latch);
    void loadEeprom (const NovramBlock& block);
    NovramBlock eepromBlock() const;
};

} // namespace unit
