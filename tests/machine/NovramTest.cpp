// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Board.h"
#include "machine/Novram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace
{

// Drives the part through the port 3 latch as firmware does: CE bit 5, SK
// bit 4, DI bit 3, the other lines held high.
class Pins
{
public:
    explicit Pins (unit::Novram& n) : novram (n) {}

    void write (bool ce, bool sk, bool di)
    {
        novram.clock (static_cast<uint8_t> (0xC7 | (ce ? 0x20 : 0) | (sk ? 0x10 : 0) | (di ? 0x08 : 0)));
    }

    // CE low, then high with SK low: a fresh command.
    void select()
    {
        write (false, false, false);
        write (true, false, false);
    }

    void bit (bool di)
    {
        write (true, false, di);
        write (true, true, di);
    }

    void bits (uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit ((value >> i) & 1);
    }

    // Start bit, four address bits, three operation bits.
    void command (int op, int address = 0)
    {
        select();
        bits (0x80u | static_cast<uint32_t> (address << 3) | static_cast<uint32_t> (op), 8);
    }

    void write16 (int address, uint16_t value)
    {
        command (3, address);
        bits (value, 16);
    }

    // Returns DO after the command and after each of the next 16 edges.
    std::vector<bool> read (int address)
    {
        command (6, address);
        std::vector<bool> levels { novram.dataOut };
        for (int i = 0; i < 16; ++i)
        {
            bit (false);
            levels.push_back (novram.dataOut);
        }
        return levels;
    }

    uint16_t readWord (int address)
    {
        const auto levels = read (address);
        uint16_t w = 0;
        for (int i = 0; i < 16; ++i)
            w = static_cast<uint16_t> ((w << 1) | (levels[static_cast<size_t> (i)] ? 1 : 0));
        return w;
    }

    unit::Novram& novram;
};

enum Op { WRDS = 0, STO = 1, SLEEP = 2, WRITE = 3, WREN = 4, RCL = 5, READ = 6 };

TEST (Novram, WriteNeedsWriteEnableAndRecallOverwrites)
{
    unit::Novram n;
    Pins pins (n);
    n.eeprom[5] = 0x1234;

    pins.write16 (5, 0x8001);
    EXPECT_EQ (n.ram[5], 0) << "WRITE without WREN";

    pins.command (WREN);
    EXPECT_TRUE (n.writeEnable);
    pins.write16 (5, 0x8001);
    EXPECT_EQ (n.ram[5], 0x8001);
    EXPECT_TRUE (n.writeEnable) << "WREN holds over a WRITE";
    pins.write16 (15, 0xBEEF);
    EXPECT_EQ (n.ram[15], 0xBEEF);
    EXPECT_EQ (pins.readWord (5), 0x8001);

    pins.command (RCL);
    EXPECT_EQ (n.ram[5], 0x1234);
    EXPECT_EQ (n.ram[15], 0);
    EXPECT_FALSE (n.writeEnable);
    EXPECT_EQ (n.eeprom[5], 0x1234);

    pins.command (WREN);
    pins.command (WRDS);
    EXPECT_FALSE (n.writeEnable);
    pins.write16 (1, 0x5555);
    EXPECT_EQ (n.ram[1], 0);
}

TEST (Novram, StoreCopiesOnceAndFlagsOnlyARealChange)
{
    unit::Novram n;
    Pins pins (n);
    for (int i = 0; i < 16; ++i)
        n.ram[i] = n.eeprom[i] = static_cast<uint16_t> (i * 3);

    pins.command (WREN);
    pins.command (STO);
    EXPECT_FALSE (n.eepromChanged) << "store of an equal RAM";
    EXPECT_FALSE (n.writeEnable);

    n.ram[9] = 0xABCD;
    pins.command (STO);
    EXPECT_EQ (n.eeprom[9], 9 * 3) << "second store without WREN";
    EXPECT_FALSE (n.eepromChanged);

    pins.command (WREN);
    pins.command (SLEEP);
    EXPECT_TRUE (n.writeEnable);
    pins.command (STO);
    EXPECT_EQ (n.eeprom[9], 0xABCD);
    EXPECT_TRUE (n.eepromChanged);
    EXPECT_FALSE (n.writeEnable);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (n.eeprom[i], n.ram[i]) << i;
}

TEST (Novram, ReadShiftsTheWordOutMostSignificantBitFirst)
{
    unit::Novram n;
    Pins pins (n);
    n.ram[3] = 0x8001;
    n.ram[12] = 0x6C35;
    const auto levels = pins.read (3);
    // Bit 15 as soon as the command completes, bits 14-0 on the next 15
    // edges, then the 16th edge ends the read with DO high.
    ASSERT_EQ (levels.size(), 17u);
    EXPECT_TRUE (levels[0]);
    for (int i = 1; i <= 14; ++i)
        EXPECT_FALSE (levels[static_cast<size_t> (i)]) << i;
    EXPECT_TRUE (levels[15]);
    EXPECT_TRUE (levels[16]);
    EXPECT_EQ (n.state, 3);

    EXPECT_EQ (pins.readWord (12), 0x6C35);
    // Opcode 111 reads too; DI during the read is ignored.
    pins.command (7, 12);
    uint16_t w = n.dataOut ? 1 : 0;
    for (int i = 0; i < 15; ++i)
    {
        pins.bit (true);
        w = static_cast<uint16_t> ((w << 1) | (n.dataOut ? 1 : 0));
    }
    EXPECT_EQ (w, 0x6C35);
    EXPECT_EQ (n.ram[12], 0x6C35);
    // No sequential read: edges after the end change nothing.
    pins.bit (false);
    pins.bit (false);
    EXPECT_TRUE (n.dataOut);
    EXPECT_EQ (n.state, 3);
}

TEST (Novram, LeadingZerosBeforeTheStartBitAreIgnored)
{
    unit::Novram n;
    Pins pins (n);
    pins.select();
    pins.bits (0, 3);
    pins.bits (0x80 | WREN, 8);
    EXPECT_TRUE (n.writeEnable);

    pins.select();
    pins.bits (0, 5);
    pins.bits (0x80 | (7 << 3) | WRITE, 8);
    pins.bits (0x0F0F, 16);
    EXPECT_EQ (n.ram[7], 0x0F0F);
}

TEST (Novram, DroppingChipEnableAbandonsTheCommand)
{
    struct Case
    {
        const char* name;
        int bitsBeforeDrop; // bits of WRITE 0x8001 to address 2 given before CE falls
    };
    const Case cases[] = {
        { "mid command", 5 },
        { "command complete, no data", 8 },
        { "mid data", 8 + 9 },
        { "one data bit short", 8 + 15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        unit::Novram n;
        Pins pins (n);
        pins.command (WREN);
        pins.select();
        const uint32_t stream = ((0x80u | (2u << 3) | WRITE) << 16) | 0x8001u;
        for (int i = 0; i < c.bitsBeforeDrop; ++i)
            pins.bit ((stream >> (23 - i)) & 1);
        pins.write (false, false, true);
        EXPECT_TRUE (n.dataOut);
        // Edges with CE low are ignored.
        pins.write (false, true, true);
        pins.write (false, false, true);
        EXPECT_EQ (n.ram[2], 0);

        // The next CE rise starts afresh: a whole WRITE lands.
        pins.write16 (2, 0x4321);
        EXPECT_EQ (n.ram[2], 0x4321);
    }

    // CE dropped while a read presents a 0 forces DO high.
    unit::Novram n;
    Pins pins (n);
    pins.command (READ, 0);
    EXPECT_FALSE (n.dataOut);
    pins.write (false, false, false);
    EXPECT_TRUE (n.dataOut);
}

TEST (Novram, PowerUpWriteLeavesAStartBitThatFirmwareCanComplete)
{
    unit::Board board;
    // The reset's write of 0xFF raises CE and SK together with DI high.
    board.writePort (3, 0xFF);
    EXPECT_EQ (board.novram.state, 0);
    EXPECT_EQ (board.novram.commandShift, 1);
    EXPECT_EQ (board.novram.bitCount, 1);
    EXPECT_TRUE (board.novram.prevCE);
    EXPECT_TRUE (board.novram.prevSK);
    EXPECT_TRUE (board.novram.dataOut);

    // Keeping CE high and clocking seven more bits (0000 100) completes WREN.
    Pins pins (board.novram);
    pins.bits (WREN, 7);
    EXPECT_TRUE (board.novram.writeEnable);
    EXPECT_EQ (board.novram.state, 3);

    // A firmware that drops CE first discards the partial command instead.
    unit::Board other;
    other.writePort (3, 0xFF);
    Pins otherPins (other.novram);
    otherPins.write (false, false, false);
    otherPins.write (true, false, false);
    otherPins.bits (WREN, 7);
    EXPECT_FALSE (other.novram.writeEnable);
    EXPECT_EQ (other.novram.bitCount, 3) << "start bit plus two bits";
}

TEST (Novram, BlockRoundTripsHighByteFirst)
{
    NovramBlock block {};
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t> (i + 1);
    unit::Novram n;
    n.loadEeprom (block);
    EXPECT_EQ (n.eeprom[0], 0x0102);
    EXPECT_EQ (n.eeprom[15], 0x1F20);
    EXPECT_EQ (n.ram[0], 0) << "the RAM waits for a recall";
    EXPECT_EQ (n.eepromBlock(), block);

    NovramBlock edges {};
    edges[0] = 0xFF;
    edges[31] = 0x80;
    n.loadEeprom (edges);
    EXPECT_EQ (n.eeprom[0], 0xFF00);
    EXPECT_EQ (n.eeprom[15], 0x0080);
    EXPECT_EQ (n.eepromBlock(), edges);
}

} // namespace
