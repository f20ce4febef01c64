// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Novram.h"

namespace unit
{

namespace
{
    // Masks for the three port 3 latch bits that drive the part: chip enable is bit 5, serial
    // clock bit 4 and data in bit 3.
    constexpr uint8_t pinCE = 0x20, pinSK = 0x10, pinDI = 0x08;

    // These values are the ones kept in the int32_t state field, so the two must keep the same
    // numbering.
    enum State : int32_t { command = 0, writeData = 1, readData = 2, done = 3 };
}

void Novram::clock (uint8_t latch)
{
    const bool ce = (latch & pinCE) != 0;
    const bool sk = (latch & pinSK) != 0;
    const int di = (latch & pinDI) != 0 ? 1 : 0;

    // While CE is low, the data-out line rests high, the level read between commands.
    if (! ce)
    {
        dataOut = true;
    }
    else
    {
        // The reset happens only on a low-to-high CE transition seen between two latch writes; CE
        // held high across writes keeps the command in progress.
        if (! prevCE)
        {
            // A fresh CE rise abandons whatever was under way.
            state = command;
            commandShift = 0;
            bitCount = 0;
            dataOut = true;
        }

        // Bits are taken only on a rising SK edge, so a latch write that leaves SK unchanged moves
        // nothing.
        if (sk && ! prevSK)
        {
            switch (state)
            {
                case command:
                    if (bitCount == 0)
                    {
                        // Leading zeros before the start bit are ignored.
                        if (di != 0)
                        {
                            commandShift = 1;
                            bitCount = 1;
                        }
                        break;
                    }
                    // After the start bit, seven more bits shift in MSB first, so at the eighth
                    // the start bit sits in bit 7, the address in bits 6-3 and the opcode in bits
                    // 2-0; for example 1 0101 110 gives 0xAE, address 5 and opcode 6.
                    commandShift = static_cast<uint8_t> ((commandShift << 1) | di);
                    if (++bitCount == 8)
                    {
                        address = (commandShift >> 3) & 0x0F;
                        // Opcodes 6 and 7 both fall through to READ.
                        switch (commandShift & 0x07)
                        {
                            case 0: // WRDS
                                writeEnable = false;
                                state = done;
                                break;
                            case 1: // STO
                                // A store needs a prior WREN, and it raises eepromChanged only
                                // when some word actually differs; whether or not it stores, the
                                // write enable is dropped.
                                if (writeEnable)
                                {
                                    for (int i = 0; i < 16; ++i)
                                        if (eeprom[i] != ram[i])
                                            eepromChanged = true;
                                    for (int i = 0; i < 16; ++i)
                                        eeprom[i] = ram[i];
                                }
                                writeEnable = false;
                                state = done;
                                break;
                            case 2: // SLEEP
                                state = done;
                                break;
                            case 3: // WRITE
                                // WRITE takes 16 data bits, MSB first, on the following clocks.
                                dataShift = 0;
                                bitCount = 0;
                                state = writeData;
                                break;
                            case 4: // WREN
                                writeEnable = true;
                                state = done;
                                break;
                            case 5: // RCL
                                for (int i = 0; i < 16; ++i)
                                    ram[i] = eeprom[i];
                                writeEnable = false;
                                state = done;
                                break;
                            default: // READ
                                // The word's MSB goes on the data-out line at once, before the
                                // first data clock, so the reader samples it before clocking.
                                dataShift = ram[address];
                                bitCount = 0;
                                dataOut = (dataShift & 0x8000) != 0;
                                state = readData;
                                break;
                        }
                    }
                    break;

                case writeData:
                    // The word completes after 16 edges even without write enable; it is then
                    // simply not stored.
                    dataShift = static_cast<uint16_t> ((dataShift << 1) | di);
                    if (++bitCount == 16)
                    {
                        if (writeEnable)
                            ram[address] = dataShift;
                        state = done;
                    }
                    break;

                case readData:
                    // Each edge moves to the next lower bit: edge 1 shows bit 14 and edge 15 shows
                    // bit 0, and the 16th releases the line high.
                    if (++bitCount >= 16)
                    {
                        dataOut = true;
                        state = done;
                    }
                    else
                    {
                        dataOut = ((dataShift >> (15 - bitCount)) & 1) != 0;
                    }
                    break;

                default: // done: only a new CE rise starts another command
                    break;
            }
        }
    }

    // Both levels are kept for edge detection on the next latch write.
    prevCE = ce;
    prevSK = sk;
}

void Novram::loadEeprom (const NovramBlock& block)
{
    // Only the EEPROM words change: ram and eepromChanged are untouched, so the unit sees the
    // block after its next RCL.
    for (int i = 0; i < 16; ++i)
        eeprom[i] = static_cast<uint16_t> ((block[2 * i] << 8) | block[2 * i + 1]);
}

NovramBlock Novram::eepromBlock() const
{
    // This is the inverse of loadEeprom: each word is written high byte first.
    NovramBlock block {};
    for (int i = 0; i < 16; ++i)
    {
        block[2 * i] = static_cast<uint8_t> (eeprom[i] >> 8);
        block[2 * i + 1] = static_cast<uint8_t> (eeprom[i] & 0xFF);
    }
    return block;
}

} // namespace unit
