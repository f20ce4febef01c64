// SPDX-License-Identifier: GPL-3.0-or-later
// External interrupt sampling and interrupt entry, priority and return, run
// through step() as the machine runs them.
#include "CpuFixture.h"

namespace cputest
{
namespace
{

constexpr uint8_t TCON = 0x88, TMOD = 0x89, TL0 = 0x8A, IE = 0xA8, IP = 0xB8, SCON = 0x98, SP = 0x81;
constexpr uint8_t IT0 = 0x01, IE0 = 0x02, IT1 = 0x04, IE1 = 0x08, TR0 = 0x10, TF0 = 0x20, TF1 = 0x80;
constexpr uint8_t EA = 0x80;

// Main program: SJMP $ at 0x0100; every vector holds RETI.
class InterruptTest : public CpuTest
{
protected:
    void SetUp() override
    {
        CpuTest::SetUp();
        for (uint16_t vector : { 0x03, 0x0B, 0x13, 0x1B, 0x23 })
            code[vector] = 0x32;
        load (0x100, { 0x80, 0xFE });
        cpu.pc = 0x100;
    }

    uint16_t stackedReturn() { return static_cast<uint16_t> (cpu.iram[sfr (SP)] << 8 | cpu.iram[uint8_t (sfr (SP) - 1)]); }

    void lineInt0 (bool high) { bus.pins[3] = static_cast<uint8_t> (high ? bus.pins[3] | 0x04 : bus.pins[3] & ~0x04); }
};

TEST_F (InterruptTest, EdgeTriggeredInputLatchesOnlyFallingEdges)
{
    sfr (TCON) = IT0 | IT1;
    lineInt0 (false);
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0);
    EXPECT_FALSE (sfr (TCON) & IE1);

    sfr (TCON) &= ~IE0; // firmware clears it; the line stays low
    cpu.sampleExternalInterrupts();
    cpu.sampleExternalInterrupts();
    EXPECT_FALSE (sfr (TCON) & IE0);

    lineInt0 (true);
    cpu.sampleExternalInterrupts();
    EXPECT_FALSE (sfr (TCON) & IE0);
    lineInt0 (false);
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0);

    // A high line does not clear an edge-latched request.
    lineInt0 (true);
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0);

    // INT1 on line 3 the same way.
    bus.pins[3] = 0xF7;
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE1);
}

TEST_F (InterruptTest, LevelTriggeredInputFollowsTheLineAndReassertsAfterEntry)
{
    lineInt0 (false);
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0);
    lineInt0 (true);
    cpu.sampleExternalInterrupts();
    EXPECT_FALSE (sfr (TCON) & IE0);

    sfr (IE) = EA | 0x01;
    lineInt0 (false);
    EXPECT_EQ (cpu.step(), 2);
    EXPECT_EQ (cpu.pc, 0x0003);
    EXPECT_FALSE (sfr (TCON) & IE0); // cleared on entry...
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0); // ...and set again while the line stays low
}

// The interrupt input is latch AND line; a timer gate looks at the board's line alone.
TEST_F (InterruptTest, P3LatchHoldsInterruptLowButNotATimerGate)
{
    sfr (0xB0) = 0xFB; // P3.2 latch low, board line high
    cpu.sampleExternalInterrupts();
    EXPECT_TRUE (sfr (TCON) & IE0);

    sfr (TMOD) = 0x09; // timer 0 mode 1, gated
    sfr (TCON) = TR0;
    cpu.advancePeripherals (1);
    EXPECT_EQ (sfr (TL0), 1);

    sfr (0xB0) = 0xFF;
    lineInt0 (false); // the board's line low stops the gated timer
    cpu.advancePeripherals (1);
    EXPECT_EQ (sfr (TL0), 1);
}

TEST_F (InterruptTest, EachSourceEntersItsVectorAndClearsItsOwnFlag)
{
    struct Case { const char* what; uint8_t tcon, scon, enable; uint16_t vector; uint8_t tconAfter, sconAfter; };
    const Case cases[] = {
        { "external 0", IT0 | IE0, 0, 0x01, 0x0003, IT0, 0 },
        { "timer 0", TF0, 0, 0x02, 0x000B, 0, 0 },
        { "external 1", IT1 | IE1, 0, 0x04, 0x0013, IT1, 0 },
        { "timer 1", TF1, 0, 0x08, 0x001B, 0, 0 },
        { "serial, received", 0, 0x01, 0x10, 0x0023, 0, 0x01 },
        { "serial, sent", 0, 0x02, 0x10, 0x0023, 0, 0x02 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        sfr (TCON) = c.tcon;
        sfr (SCON) = c.scon;
        sfr (IE) = c.enable; // EA off: nothing
        EXPECT_EQ (cpu.step(), 2);
        EXPECT_EQ (cpu.pc, 0x100);

        sfr (IE) = static_cast<uint8_t> (EA | (0x1F & ~c.enable)); // every other source on: nothing
        cpu.step();
        EXPECT_EQ (cpu.pc, 0x100);

        sfr (IE) = EA | c.enable;
        const uint64_t before = cpu.cycles;
        EXPECT_EQ (cpu.step(), 2);
        EXPECT_EQ (cpu.cycles, before + 2);
        EXPECT_EQ (cpu.pc, c.vector);
        EXPECT_EQ (sfr (TCON), c.tconAfter);
        EXPECT_EQ (sfr (SCON), c.sconAfter);
        EXPECT_EQ (cpu.inService, 1);
        EXPECT_EQ (sfr (SP), 0x09);
        EXPECT_EQ (stackedReturn(), 0x100);
    }
}

TEST_F (InterruptTest, SameLevelSourcesGoInTableOrderAndRetiLetsTheNextInAtOnce)
{
    sfr (TCON) = IT0 | IE0 | TF0;
    sfr (IE) = EA | 0x03;
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x0003);
    EXPECT_TRUE (sfr (TCON) & TF0);

    cpu.step(); // the handler's RETI: timer 0 cannot pre-empt a low handler
    EXPECT_EQ (cpu.pc, 0x100);
    EXPECT_EQ (cpu.inService, 0);

    cpu.step(); // entered straight after RETI, before the main program runs
    EXPECT_EQ (cpu.pc, 0x000B);
    EXPECT_EQ (stackedReturn(), 0x100);
    EXPECT_FALSE (sfr (TCON) & TF0);
}

TEST_F (InterruptTest, HighPriorityGoesFirstAndBlocksEverything)
{
    sfr (TCON) = IT0 | IE0 | TF0;
    sfr (IE) = EA | 0x03;
    sfr (IP) = 0x02; // timer 0 high
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x000B);
    EXPECT_EQ (cpu.inService, 2);

    sfr (TCON) |= TF0; // a high source again while the high handler runs: not entered
    cpu.step();        // RETI
    EXPECT_EQ (cpu.pc, 0x100);
    EXPECT_EQ (cpu.inService, 0);

    cpu.step(); // timer 0 again, still ahead of external 0
    EXPECT_EQ (cpu.pc, 0x000B);
    cpu.step();
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x0003);
    EXPECT_EQ (cpu.inService, 1);
}

TEST_F (InterruptTest, HighSourcePreemptsALowHandlerBeforeItsFirstInstruction)
{
    sfr (TCON) = IT0 | IE0;
    sfr (IE) = EA | 0x03;
    sfr (IP) = 0x02;
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x0003);

    sfr (TCON) |= TF0;
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x000B);
    EXPECT_EQ (cpu.inService, 3);
    EXPECT_EQ (stackedReturn(), 0x0003);

    cpu.step(); // RETI closes the high level only
    EXPECT_EQ (cpu.pc, 0x0003);
    EXPECT_EQ (cpu.inService, 1);
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x100);
    EXPECT_EQ (cpu.inService, 0);

    // A low source does not pre-empt a low handler.
    sfr (TCON) = IT0 | IE0;
    cpu.step();
    sfr (TCON) |= IE0;
    sfr (IP) = 0;
    sfr (TCON) |= TF0;
    cpu.step();
    EXPECT_EQ (cpu.pc, 0x100); // RETI ran
}

TEST_F (InterruptTest, EntryTakesTwoCyclesOfTimerTime)
{
    sfr (TMOD) = 0x01;
    sfr (TCON) = TR0 | IT0 | IE0;
    sfr (TL0) = 0x10;
    sfr (IE) = EA | 0x01;
    EXPECT_EQ (cpu.step(), 2);
    EXPECT_EQ (cpu.cycles, 2u);
    EXPECT_EQ (sfr (TL0), 0x12);
}

} // namespace
} // namespace cputest
