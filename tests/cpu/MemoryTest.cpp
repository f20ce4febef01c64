// SPDX-License-Identifier: GPL-3.0-or-later
// State after reset, the memory spaces, ports (latch versus lines), bit
// addressing and the code space's wrap-around.
#include "CpuFixture.h"

namespace cputest
{
namespace
{

using PortWrites = std::vector<std::pair<int, uint8_t>>;

TEST_F (CpuTest, ResetGivesTheStartStateAndDrivesEveryPortHigh)
{
    std::fill (std::begin (cpu.iram), std::end (cpu.iram), 0x5A);
    std::fill (std::begin (cpu.sfr), std::end (cpu.sfr), 0x5A);
    cpu.pc = 0x1234;
    cpu.cycles = 99;
    cpu.rxByte = 3;
    cpu.rxWrite = cpu.rxRead = 7;
    cpu.txCountdown = 5;
    cpu.inService = 3;
    cpu.previousP3Pins = 0;

    TestBus fresh;
    cpu.reset (code.data(), 65536, &fresh);

    EXPECT_EQ (fresh.portWrites, (PortWrites { { 0, 0xFF }, { 1, 0xFF }, { 2, 0xFF }, { 3, 0xFF } }));
    for (int address = 0; address < 256; ++address)
        ASSERT_EQ (cpu.iram[address], 0) << address;
    for (int address = 0x80; address < 0x100; ++address)
    {
        const bool port = address == 0x80 || address == 0x90 || address == 0xA0 || address == 0xB0;
        const uint8_t expected = port ? 0xFF : address == 0x81 ? 0x07 : 0;
        ASSERT_EQ (cpu.sfr[address - 0x80], expected) << std::hex << address;
    }
    EXPECT_EQ (cpu.pc, 0);
    EXPECT_EQ (cpu.cycles, 0u);
    EXPECT_EQ (cpu.txCountdown, 0);
    EXPECT_EQ (cpu.rxByte, -1);
    EXPECT_EQ (cpu.rxCountdown, 0);
    EXPECT_EQ (cpu.rxRead, 0u);
    EXPECT_EQ (cpu.rxWrite, 0u);
    EXPECT_EQ (cpu.inService, 0);
    EXPECT_EQ (cpu.previousP3Pins, 0xFF);
    EXPECT_EQ (cpu.bus, &fresh);
}

// A missing code space is the caller's error: debug builds stop on the
// assertion, release builds run harmless NOPs rather than reading anywhere.
TEST (CpuResetDeathTest, AnEmptyCodeSpaceNeverReadsOutOfBounds)
{
    TestBus bus;
    mcs51::Cpu cpu;
#ifndef NDEBUG
    EXPECT_DEATH (cpu.reset (nullptr, 65536, &bus), "");
    EXPECT_DEATH (cpu.reset (bus.xdata.data(), 0, &bus), "");
#else
    cpu.reset (nullptr, 0, &bus);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (cpu.step(), 1);
    EXPECT_EQ (cpu.cycles, 1000u);
#endif
}

struct PortReadCase
{
    const char* what;
    uint8_t latch;
    uint8_t pins;
    uint8_t expected;
};

TEST_F (CpuTest, PortInputReadsAreTheLatchAndTheLines)
{
    const PortReadCase cases[] = {
        { "latch low, lines high", 0xFE, 0xFF, 0xFE },
        { "latch high, line 3 pulled low", 0xFF, 0xF7, 0xF7 },
        { "both", 0x7F, 0xFE, 0x7E },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (int port = 0; port < 4; ++port)
        {
            const uint8_t address = static_cast<uint8_t> (0x80 + 16 * port);
            sfr (address) = c.latch;
            bus.pins[port] = c.pins;
            EXPECT_EQ (cpu.readDirect (address), c.expected);
            cpu.pc = 0x100;
            run ({ 0xE5, address }); // MOV A,Pn
            EXPECT_EQ (a(), c.expected);
            EXPECT_EQ (cpu.readBit (static_cast<uint8_t> (address + 0)), c.expected & 1);
            EXPECT_EQ (cpu.readBit (static_cast<uint8_t> (address + 7)), c.expected >> 7);
            bus.pins[port] = 0xFF;
        }
    }
}

// Read-modify-write instructions start from the latch: a line that the board
// holds low must not leak into the latch.
TEST_F (CpuTest, ReadModifyWriteUsesTheLatchNotTheLines)
{
    struct Case
    {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        uint8_t latchBefore;
        uint8_t latchAfter;
    };
    const Case cases[] = {
        { "ORL P1,#0", { 0x43, 0x90, 0x00 }, 0xFE, 0xFE },
        { "ANL P1,#0xF0", { 0x53, 0x90, 0xF0 }, 0xFE, 0xF0 },
        { "XRL P1,#0x01", { 0x63, 0x90, 0x01 }, 0xFE, 0xFF },
        { "ORL P1,A (A=0)", { 0x42, 0x90 }, 0xFE, 0xFE },
        { "ANL P1,A (A=0)", { 0x52, 0x90 }, 0xFE, 0x00 },
        { "XRL P1,A (A=0)", { 0x62, 0x90 }, 0xFE, 0xFE },
        { "INC P1", { 0x05, 0x90 }, 0xFE, 0xFF },
        { "DEC P1", { 0x15, 0x90 }, 0xFE, 0xFD },
        { "DJNZ P1,rel", { 0xD5, 0x90, 0x00 }, 0xFE, 0xFD },
        { "CLR P1.4", { 0xC2, 0x94 }, 0xFF, 0xEF },
        { "SETB P1.0", { 0xD2, 0x90 }, 0xFE, 0xFF },
        { "MOV P1.1,C (C=0)", { 0x92, 0x91 }, 0xFF, 0xFD },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        a() = 0;
        psw() = 0;
        sfr (0x90) = c.latchBefore;
        bus.pins[1] = 0x00;
        bus.portWrites.clear();
        cpu.pc = 0x100;
        run (c.bytes);
        EXPECT_EQ (sfr (0x90), c.latchAfter);
        EXPECT_EQ (bus.portWrites, (PortWrites { { 1, c.latchAfter } }));
    }
}

TEST_F (CpuTest, BitWriteOnAPortKeepsTheOtherLatchBits)
{
    bus.pins[3] = 0xFB; // line 2 held low
    cpu.writeBit (0xB4, false);
    EXPECT_EQ (sfr (0xB0), 0xEF);
    EXPECT_EQ (bus.portWrites, (PortWrites { { 3, 0xEF } }));
}

// CPL and JBC test the bit through the lines (latch AND line).
TEST_F (CpuTest, PortBitTestsSeeTheLines)
{
    bus.pins[1] = 0xFE; // line 0 held low, latch bit 0 is 1

    cpu.pc = 0x100;
    run ({ 0x10, 0x90, 0x10 }); // JBC P1.0,+16
    EXPECT_EQ (cpu.pc, 0x103);
    EXPECT_TRUE (bus.portWrites.empty());
    EXPECT_EQ (sfr (0x90), 0xFF);

    run ({ 0xB2, 0x90 }); // CPL P1.0: reads 0, writes 1
    EXPECT_EQ (sfr (0x90), 0xFF);
    EXPECT_EQ (bus.portWrites, (PortWrites { { 1, 0xFF } }));

    bus.pins[1] = 0xFF;
    bus.portWrites.clear();
    cpu.pc = 0x100;
    run ({ 0x10, 0x90, 0x10 }); // JBC on a high bit clears it and jumps
    EXPECT_EQ (cpu.pc, 0x113);
    EXPECT_EQ (bus.portWrites, (PortWrites { { 1, 0xFE } }));
}

TEST_F (CpuTest, EveryPortStoreReachesTheBusEvenWhenUnchanged)
{
    cpu.pc = 0x100;
    run ({ 0x75, 0xA0, 0xFF }); // MOV P2,#0xFF: already 0xFF
    run ({ 0x74, 0x12 });
    run ({ 0xF5, 0x80 }); // MOV P0,A
    run ({ 0xD2, 0xB7 }); // SETB P3.7: already set
    EXPECT_EQ (bus.portWrites, (PortWrites { { 2, 0xFF }, { 0, 0x12 }, { 3, 0xFF } }));
}

TEST_F (CpuTest, IndirectAddressesReachUpperRamNeverSfrs)
{
    reg (0) = 0x90;
    a() = 0x42;
    cpu.pc = 0x100;
    run ({ 0xF6 }); // MOV @R0,A
    EXPECT_EQ (cpu.iram[0x90], 0x42);
    EXPECT_EQ (sfr (0x90), 0xFF);
    EXPECT_TRUE (bus.portWrites.empty());

    run ({ 0xF5, 0x90 }); // MOV P1,A
    EXPECT_EQ (sfr (0x90), 0x42);
    EXPECT_EQ (bus.portWrites, (PortWrites { { 1, 0x42 } }));

    sfr (0xF0) = 0x77;
    reg (1) = 0xF0;
    run ({ 0xE7 }); // MOV A,@R1 reads upper RAM 0xF0, not B
    EXPECT_EQ (a(), 0);
}

TEST_F (CpuTest, SfrsWithoutBehaviourArePlainBytes)
{
    EXPECT_EQ (cpu.readDirect (0xC0), 0);
    cpu.writeDirect (0xC0, 0xA5);
    EXPECT_EQ (cpu.readDirect (0xC0), 0xA5);
    cpu.writeBit (0xC2, false); // bit-addressable although it has no behaviour
    EXPECT_EQ (cpu.readDirect (0xC0), 0xA1);
    EXPECT_TRUE (cpu.readBit (0xC5));
    cpu.writeDirect (0xCD, 0x11); // timer 2's address: a plain byte
    EXPECT_EQ (cpu.readDirect (0xCD), 0x11);
    EXPECT_TRUE (bus.portWrites.empty());

    // Parity is a stored bit: no instruction recomputes it from A.
    cpu.pc = 0x100;
    run ({ 0x74, 0x01 }); // MOV A,#1 (odd)
    run ({ 0x24, 0x06 }); // ADD A,#6 (odd)
    EXPECT_EQ (psw() & 1, 0);
    cpu.writeBit (0xD0, true);
    run ({ 0x74, 0x03 }); // MOV A,#3 (even)
    EXPECT_TRUE (cpu.readBit (0xD0));
}

TEST_F (CpuTest, BitAddressesMapToRamBytesAndSfrs)
{
    cpu.writeBit (0x00, true);
    cpu.writeBit (0x7F, true);
    cpu.writeBit (0x0B, true);
    EXPECT_EQ (cpu.iram[0x20], 0x01);
    EXPECT_EQ (cpu.iram[0x21], 0x08);
    EXPECT_EQ (cpu.iram[0x2F], 0x80);
    cpu.writeBit (0xE7, true); // ACC.7
    cpu.writeBit (0xF0, true); // B.0
    EXPECT_EQ (a(), 0x80);
    EXPECT_EQ (sfr (0xF0), 0x01);
    EXPECT_TRUE (cpu.readBit (0xE7));
    EXPECT_FALSE (cpu.readBit (0xE6));
}

TEST_F (CpuTest, RegisterBanksFollowPsw)
{
    for (int bank = 0; bank < 4; ++bank)
    {
        psw() = static_cast<uint8_t> (bank << 3);
        cpu.pc = 0x100;
        run ({ 0x7D, static_cast<uint8_t> (0x10 + bank) }); // MOV R5,#
        EXPECT_EQ (cpu.iram[bank * 8 + 5], 0x10 + bank);
    }
    psw() = 0;
    cpu.pc = 0x100;
    run ({ 0xD2, 0xD3 }); // SETB RS0: bank 1 at once
    run ({ 0xED });       // MOV A,R5
    EXPECT_EQ (a(), 0x11);
}

TEST_F (CpuTest, SbufReadsBackTheLastByteWrittenOrReceived)
{
    cpu.writeDirect (0x99, 0x3C);
    EXPECT_EQ (cpu.readDirect (0x99), 0x3C);
    EXPECT_EQ (cpu.txByte, 0x3C);

    // INC SBUF reads the shared byte and sends it plus one.
    cpu.pc = 0x100;
    run ({ 0x05, 0x99 });
    EXPECT_EQ (cpu.readDirect (0x99), 0x3D);
    EXPECT_EQ (cpu.txByte, 0x3D);
    EXPECT_GT (cpu.txCountdown, 0);
}

TEST_F (CpuTest, CodeAddressesWrapAtSixteenBits)
{
    code[0xFFFF] = 0x74; // MOV A,#data with its operand at 0x0000
    code[0x0000] = 0x5E;
    cpu.pc = 0xFFFF;
    cpu.execute (code[0xFFFF]);
    EXPECT_EQ (a(), 0x5E);
    EXPECT_EQ (cpu.pc, 0x0001);
}

// A code space that is not a power of two repeats every codeSize bytes.
TEST (CpuCodeSpace, OddSizedCodeSpaceRepeats)
{
    std::vector<uint8_t> code (0x3000, 0x00);
    code[0x1000] = 0x90; // MOV DPTR,#0x2FFF
    code[0x1001] = 0x2F;
    code[0x1002] = 0xFF;
    code[0x1003] = 0x93; // MOVC A,@A+DPTR with A = 2: address 0x3001 -> 0x0001
    code[0x0001] = 0xAB;
    TestBus bus;
    mcs51::Cpu cpu;
    cpu.reset (code.data(), static_cast<uint32_t> (code.size()), &bus);
    EXPECT_EQ (cpu.fetchCode (0x4000), 0x90);
    EXPECT_EQ (cpu.fetchCode (0xD000), 0x90); // 0x1000 + 4 * 0x3000
    cpu.pc = 0x1000;
    cpu.sfr[0xE0 - 0x80] = 2;
    cpu.step();
    cpu.step();
    EXPECT_EQ (cpu.sfr[0xE0 - 0x80], 0xAB);
}

TEST_F (CpuTest, MovxUsesDptrOrP2LatchWithRi)
{
    bus.xdata[0xBEEF] = 0x99;
    sfr (0x82) = 0xEF;
    sfr (0x83) = 0xBE;
    cpu.pc = 0x100;
    run ({ 0xE0 }); // MOVX A,@DPTR
    EXPECT_EQ (a(), 0x99);
    run ({ 0x74, 0x31 });
    run ({ 0xF0 }); // MOVX @DPTR,A
    EXPECT_EQ (bus.xdata[0xBEEF], 0x31);

    sfr (0xA0) = 0x12; // P2 latch; the lines do not matter
    bus.pins[2] = 0x00;
    reg (1) = 0x34;
    run ({ 0xF3 }); // MOVX @R1,A
    EXPECT_EQ (bus.xdata[0x1234], 0x31);
    bus.xdata[0x1234] = 0x77;
    run ({ 0xE3 }); // MOVX A,@R1
    EXPECT_EQ (a(), 0x77);
}

} // namespace
} // namespace cputest
