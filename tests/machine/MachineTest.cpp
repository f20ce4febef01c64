// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{

// The CPU points into the code space and at the board, the board at the
// CPU's cycle counter: a copied or moved machine would point into another.
static_assert (! std::is_copy_constructible_v<unit::Machine> && ! std::is_copy_assignable_v<unit::Machine>);
static_assert (! std::is_move_constructible_v<unit::Machine> && ! std::is_move_assignable_v<unit::Machine>);

// A 32 KB image of NOPs with hand-assembled code placed where a test wants it.
struct Image
{
    std::vector<uint8_t> bytes = std::vector<uint8_t> (unit::imageSize, 0x00);

    Image& at (uint16_t address, std::initializer_list<uint8_t> code)
    {
        size_t a = address;
        for (uint8_t b : code)
            bytes[a++] = b;
        return *this;
    }

    // The 17 bytes the hook relies on, at their offsets.
    Image& withHooks()
    {
        at (0x017C, { 0x12, 0x05, 0x64 });
        at (0x03D5, { 0x43, 0x22, 0x1C, 0xC2, 0x13 });
        at (0x05FE, { 0x90, 0x00, 0xE4, 0xE5, 0x74 });
        at (0x049C, { 0xD2, 0x08, 0xD2, 0x02 });
        return *this;
    }
};

std::unique_ptr<unit::Machine> boot (const Image& image)
{
    auto m = std::make_unique<unit::Machine>();
    EXPECT_TRUE (m->loadImage (image.bytes.data(), image.bytes.size()));
    m->reset();
    return m;
}

void stepUntil (unit::Machine& m, uint16_t pc, int limit = 100)
{
    for (int i = 0; i < limit && m.cpu.pc != pc; ++i)
        m.step();
    ASSERT_EQ (m.cpu.pc, pc);
}

uint8_t& sp (unit::Machine& m) { return m.cpu.sfr[mcs51::sfrAddr::SP - 0x80]; }

// LJMP 0x0100; at 0x0100 MOV SP,#sp; LJMP 0x017C.
Image hookApproach (uint8_t stack)
{
    Image image;
    image.withHooks()
        .at (0x0000, { 0x02, 0x01, 0x00 })
        .at (0x0100, { 0x75, 0x81, stack, 0x02, 0x01, 0x7C });
    return image;
}

TEST (Machine, ImageHasHooks)
{
    Image image;
    image.withHooks();
    const auto& b = image.bytes;
    EXPECT_TRUE (unit::imageHasHooks (b.data(), b.size()));
    EXPECT_FALSE (unit::imageHasHooks (b.data(), b.size() - 1)) << "short image";
    EXPECT_FALSE (unit::imageHasHooks (b.data(), 0));
    EXPECT_FALSE (unit::imageHasHooks (nullptr, b.size()));

    std::vector<uint8_t> longer (b);
    longer.resize (40000, 0xAA);
    EXPECT_TRUE (unit::imageHasHooks (longer.data(), longer.size()));

    // Every one of the 17 bytes counts, in each of the four patterns.
    const struct { size_t offset; size_t length; } patterns[] = {
        { 0x017C, 3 }, { 0x03D5, 5 }, { 0x05FE, 5 }, { 0x049C, 4 },
    };
    int changed = 0;
    for (const auto& p : patterns)
        for (size_t i = 0; i < p.length; ++i)
        {
            std::vector<uint8_t> copy (b);
            copy[p.offset + i] ^= 0x01;
            EXPECT_FALSE (unit::imageHasHooks (copy.data(), copy.size())) << std::hex << p.offset + i;
            ++changed;
        }
    EXPECT_EQ (changed, 17);
}

TEST (Machine, LoadImageMirrorsTheEpromIntoBothHalves)
{
    Image image;
    for (size_t i = 0; i < image.bytes.size(); ++i)
        image.bytes[i] = static_cast<uint8_t> (i * 7 + (i >> 8));
    std::vector<uint8_t> longer (image.bytes);
    longer.resize (40000, 0xEE);

    unit::Machine m;
    ASSERT_TRUE (m.loadImage (longer.data(), longer.size()));
    ASSERT_EQ (m.code.size(), 65536u);
    for (uint16_t a : { 0x0000, 0x1234, 0x7FFF })
    {
        EXPECT_EQ (m.code[a], image.bytes[a]);
        EXPECT_EQ (m.code[a + 0x8000u], image.bytes[a]) << "bytes past 32 KB are not used";
    }
    EXPECT_FALSE (m.hooksValid);

    Image hooked;
    hooked.withHooks();
    unit::Machine h;
    ASSERT_TRUE (h.loadImage (hooked.bytes.data(), hooked.bytes.size()));
    EXPECT_TRUE (h.hooksValid);
}

TEST (Machine, CodeAtTheUpperMirrorRunsTheSameBytes)
{
    // MOV A,#0x5A at 0x1234; reached once through 0x1234 and once through 0x9234.
    Image image;
    image.at (0x1234, { 0x74, 0x5A, 0x80, 0xFE });
    for (uint16_t start : { 0x1234, 0x9234 })
    {
        auto m = boot (image);
        m->cpu.pc = start;
        m->step();
        EXPECT_EQ (m->cpu.sfr[mcs51::sfrAddr::ACC - 0x80], 0x5A) << std::hex << start;
        EXPECT_EQ (m->cpu.pc, start + 2);
    }
}

TEST (Machine, ShortImageIsRefusedAndTheMachineNeverFetches)
{
    Image image;
    image.at (0x0000, { 0x75, 0x23, 0x2A }); // MOV 0x23,#42 if it ever ran

    auto check = [] (unit::Machine& m) {
        m.pendingProgram = 5;
        m.cpu.pc = 0x017C;
        int16_t a = 0, b = 0;
        for (int i = 0; i < 10; ++i)
        {
            m.tick (static_cast<int16_t> (i * 10), a, b);
            EXPECT_EQ (a, i * 10) << "the DSP still runs";
            EXPECT_EQ (b, i * 10);
        }
        m.step();
        EXPECT_EQ (m.cpu.cycles, 0u);
        EXPECT_EQ (m.cpu.pc, 0x017C);
        EXPECT_EQ (m.pendingProgram, 5);
        EXPECT_EQ (m.currentProgram(), 0);
        EXPECT_FALSE (m.canRun());
    };

    {
        SCOPED_TRACE ("short image, then reset");
        unit::Machine m;
        EXPECT_FALSE (m.loadImage (image.bytes.data(), image.bytes.size() - 1));
        EXPECT_TRUE (m.code.empty());
        EXPECT_FALSE (m.hooksValid);
        m.reset();
        check (m);
    }
    {
        SCOPED_TRACE ("no image at all");
        unit::Machine m;
        EXPECT_FALSE (m.loadImage (nullptr, unit::imageSize));
        m.reset();
        check (m);
    }
    {
        SCOPED_TRACE ("never reset");
        unit::Machine m;
        check (m);
    }
    {
        // A good machine whose code space a refused load dropped must not
        // keep fetching from the freed bytes.
        SCOPED_TRACE ("refused load after a good one");
        auto m = boot (image);
        EXPECT_FALSE (m->loadImage (image.bytes.data(), 100));
        EXPECT_EQ (m->cpu.code, nullptr);
        check (*m);
    }
}

TEST (Machine, ResetGivesThePowerOnState)
{
    Image image;
    auto m = boot (image);
    EXPECT_EQ (m->sampleDeadline, 32u);
    EXPECT_EQ (m->cpu.cycles, 0u);
    EXPECT_EQ (m->cpu.pc, 0);
    EXPECT_EQ (m->pendingProgram, -1);
    EXPECT_EQ (m->board.cycleCounter, &m->cpu.cycles);
    EXPECT_EQ (m->cpu.code, m->code.data());
    EXPECT_EQ (m->cpu.codeSize, 65536u);
    EXPECT_EQ (m->board.activeBank, 0);
    EXPECT_FALSE (m->board.bankSwapRequest);
    EXPECT_EQ (m->board.p1Latch, 0xFF);
    EXPECT_EQ (m->board.p3Latch, 0xFF);
    // The reset's port-3 write left a start bit in the NOVRAM.
    EXPECT_EQ (m->board.novram.commandShift, 1);
    EXPECT_EQ (m->board.novram.bitCount, 1);
    EXPECT_TRUE (m->board.novram.dataOut);
    EXPECT_TRUE (m->canRun());
}

TEST (Machine, TickEndsAtTheDeadlineAndCarriesTheOvershoot)
{
    // 31 NOPs, then MUL AB (4 cycles) straddling the first deadline.
    Image image;
    image.at (31, { 0xA4 });
    auto m = boot (image);
    int16_t a = 0, b = 0;

    m->tick (0, a, b);
    EXPECT_EQ (m->cpu.cycles, 35u);
    EXPECT_EQ (m->cpu.pc, 32);
    EXPECT_EQ (m->sampleDeadline, 64u);

    m->tick (0, a, b);
    EXPECT_EQ (m->cpu.cycles, 64u) << "the overshoot shortened the second slice to 29 cycles";
    EXPECT_EQ (m->sampleDeadline, 96u);
}

TEST (Machine, SlicesAverageThirtyTwoCycles)
{
    // A loop of 1-, 2- and 4-cycle instructions: NOP; MUL AB; INC DPTR; DIV AB; SJMP back.
    Image image;
    image.at (0x0000, { 0x00, 0xA4, 0xA3, 0x84, 0x80, 0xFA });
    auto m = boot (image);
    int16_t a = 0, b = 0;
    for (uint64_t n = 1; n <= 10000; ++n)
    {
        m->tick (0, a, b);
        ASSERT_GE (m->cpu.cycles, 32 * n);
        ASSERT_LE (m->cpu.cycles, 32 * n + 3);
        ASSERT_EQ (m->sampleDeadline, 32 * (n + 1));
    }
}

struct HookCase
{
    int32_t pending;
    uint8_t tens;
    uint8_t units;
};

TEST (Machine, HookDeliversDigitsInZeroCycles)
{
    const HookCase cases[] = {
        { 42, 4, 2 }, { 7, 0, 7 }, { 0, 0, 0 }, { 99, 9, 9 },
        // Never a tens digit above 9, whatever was posted.
        { 100, 9, 9 }, { 255, 9, 9 }, { 100000, 9, 9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pending);
        auto m = boot (hookApproach (0x30));
        stepUntil (*m, 0x017C);
        m->pendingProgram = c.pending;
        const uint64_t before = m->cpu.cycles;

        // The hook, then the routine's first instruction (MOV DPTR, 2 cycles)
        // in place of the call at 0x017C.
        m->step();
        EXPECT_EQ (m->cpu.cycles, before + 2);
        EXPECT_EQ (m->cpu.pc, 0x0601);
        EXPECT_EQ (m->cpu.iram[0x74], c.tens);
        EXPECT_EQ (m->cpu.iram[0x73], c.units);
        EXPECT_EQ (m->cpu.iram[0x31], 0xD5);
        EXPECT_EQ (m->cpu.iram[0x32], 0x03);
        EXPECT_EQ (sp (*m), 0x32);
        EXPECT_EQ (m->pendingProgram, -1);

        // The routine reads the tens digit: MOV A,0x74.
        m->step();
        EXPECT_EQ (m->cpu.sfr[mcs51::sfrAddr::ACC - 0x80], c.tens);
    }
}

TEST (Machine, HookPushesWrapAroundTheTopOfInternalRam)
{
    const struct { uint8_t sp; uint8_t low; uint8_t high; uint8_t after; } cases[] = {
        { 0xFF, 0x00, 0x01, 0x01 },
        { 0xFE, 0xFF, 0x00, 0x00 },
        { 0x7F, 0x80, 0x81, 0x81 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (int (c.sp));
        auto m = boot (hookApproach (c.sp));
        stepUntil (*m, 0x017C);
        m->pendingProgram = 12;
        m->step();
        EXPECT_EQ (m->cpu.iram[c.low], 0xD5);
        EXPECT_EQ (m->cpu.iram[c.high], 0x03);
        EXPECT_EQ (sp (*m), c.after);
    }
}

TEST (Machine, WithoutARequestTheCallAtTheHookRuns)
{
    auto m = boot (hookApproach (0x30));
    stepUntil (*m, 0x017C);
    m->step();
    EXPECT_EQ (m->cpu.pc, 0x0564);
    EXPECT_EQ (m->cpu.iram[0x31], 0x7F) << "LCALL pushes its own return address";
    EXPECT_EQ (m->cpu.iram[0x32], 0x01);
}

TEST (Machine, HookNeverFiresAtTheUpperMirror)
{
    Image image;
    image.withHooks().at (0x0000, { 0x02, 0x81, 0x7C }); // LJMP 0x817C
    auto m = boot (image);
    m->pendingProgram = 42;
    stepUntil (*m, 0x817C);
    m->step();
    EXPECT_EQ (m->cpu.pc, 0x0564) << "the call at the mirror ran";
    EXPECT_EQ (m->pendingProgram, 42);
}

TEST (Machine, HookWaitsWhileAnInterruptIsInService)
{
    // Main: SP 0x30, enable INT0 (level), then head for 0x017C. INT0 is low,
    // so the handler runs first and itself jumps to 0x017C; the call there
    // lands in 0x0564, which marks 0x40, drops the call's return address
    // and returns from the interrupt to main, which reaches 0x017C again.
    Image image;
    image.withHooks()
        .at (0x0000, { 0x02, 0x01, 0x00 })                    // LJMP 0x0100
        .at (0x0003, { 0x02, 0x01, 0x7C })                    // LJMP 0x017C
        .at (0x0100, { 0x75, 0x81, 0x30,                      // MOV SP,#0x30
                       0x75, 0xA8, 0x81,                      // MOV IE,#0x81
                       0x02, 0x01, 0x7C })                    // LJMP 0x017C
        .at (0x0564, { 0x75, 0x40, 0x55,                      // MOV 0x40,#0x55
                       0x15, 0x81, 0x15, 0x81,                // DEC SP; DEC SP
                       0x32 });                               // RETI
    auto m = boot (image);
    m->board.signalDetect = true; // INT0 low
    m->pendingProgram = 42;

    stepUntil (*m, 0x0003);
    EXPECT_EQ (m->cpu.inService, 1);
    m->board.signalDetect = false;
    stepUntil (*m, 0x017C);
    m->step();
    EXPECT_EQ (m->cpu.pc, 0x0564) << "inside the handler the call runs";
    EXPECT_EQ (m->pendingProgram, 42);

    stepUntil (*m, 0x017C);
    EXPECT_EQ (m->cpu.inService, 0);
    EXPECT_EQ (m->cpu.iram[0x40], 0x55);
    m->step();
    EXPECT_EQ (m->pendingProgram, -1);
    EXPECT_EQ (m->cpu.pc, 0x0601);
    EXPECT_EQ (m->cpu.iram[0x74], 4);
    EXPECT_EQ (m->cpu.iram[0x73], 2);
}

TEST (Machine, InterruptAcceptedInTheHookPassReturnsToTheRoutine)
{
    // Handler at 0x0003: RETI. INT0 is held low as the hook fires.
    Image image = hookApproach (0x30);
    image.at (0x0003, { 0x32 });
    auto m = boot (image);
    stepUntil (*m, 0x017C);
    m->cpu.sfr[mcs51::sfrAddr::IE - 0x80] = 0x81;
    m->board.signalDetect = true;
    m->pendingProgram = 3;
    const uint64_t before = m->cpu.cycles;

    m->step();
    EXPECT_EQ (m->cpu.pc, 0x0003);
    EXPECT_EQ (m->cpu.cycles, before + 2) << "only the interrupt entry costs cycles";
    EXPECT_EQ (sp (*m), 0x34);
    EXPECT_EQ (m->cpu.iram[0x33], 0xFE);
    EXPECT_EQ (m->cpu.iram[0x34], 0x05);
    EXPECT_EQ (m->cpu.iram[0x73], 3);

    m->board.signalDetect = false;
    m->step(); // RETI
    EXPECT_EQ (m->cpu.pc, 0x05FE);
    EXPECT_EQ (sp (*m), 0x32);
}

TEST (Machine, BankSwapRequestsFromTheFirmwareTakeEffectAtTheNextSample)
{
    // MOV DPTR,#4; MOVX @DPTR,A twice; SJMP $.
    Image image;
    image.at (0x0000, { 0x90, 0x00, 0x04, 0xF0, 0xF0, 0x80, 0xFE });
    auto m = boot (image);
    m->board.program[1][255] = 5; // bank 1 reads word 5
    m->dsp.memory[5] = 321;
    int16_t a = 0, b = 0;

    m->tick (100, a, b);
    EXPECT_EQ (a, 100);
    EXPECT_EQ (m->board.activeBank, 0);
    EXPECT_TRUE (m->board.bankSwapRequest);

    m->tick (100, a, b);
    EXPECT_EQ (m->board.activeBank, 1);
    EXPECT_FALSE (m->board.bankSwapRequest);
    EXPECT_EQ (a, 321);

    for (int i = 0; i < 10; ++i)
        m->tick (0, a, b);
    EXPECT_EQ (m->board.activeBank, 1) << "two requests swapped once";
}

TEST (Machine, DisplayWritesAreStampedWithTheCycleCount)
{
    // Select digit 0 and latch 0x3F: the MOVX starts at cycle 8.
    Image image;
    image.at (0x0000, { 0x90, 0x00, 0x02,   // MOV DPTR,#2      2
                        0x74, 0x20,         // MOV A,#0x20      1
                        0xF0,               // MOVX @DPTR,A     2
                        0xA3,               // INC DPTR         2
                        0x74, 0x3F,         // MOV A,#0x3F      1
                        0xF0,               // MOVX @DPTR,A
                        0x80, 0xFE });      // SJMP $
    auto m = boot (image);
    int16_t a = 0, b = 0;
    m->tick (0, a, b);
    EXPECT_EQ (m->board.digitLatch[0], 0x3F);
    EXPECT_EQ (m->board.digitTime[0], 8u);
    // Tick boundaries fall on multiples of 32 with this code: 29,984 cycles
    // after reset the digit shows, at 30,016 (age 30,008) it is dark.
    while (m->cpu.cycles < 29984)
        m->tick (0, a, b);
    EXPECT_EQ (m->board.visibleDigit (0), 0x3F);
    m->tick (0, a, b);
    EXPECT_EQ (m->board.visibleDigit (0), 0xFF);
}

TEST (Machine, CurrentProgramReadsTheFirmwaresCell)
{
    Image image; // no hook bytes
    image.at (0x0000, { 0x75, 0x23, 0x2A, 0x80, 0xFE }); // MOV 0x23,#42; SJMP $
    auto m = boot (image);
    EXPECT_FALSE (m->hooksValid);
    EXPECT_EQ (m->currentProgram(), 0);
    int16_t a = 0, b = 0;
    m->tick (0, a, b);
    EXPECT_EQ (m->currentProgram(), 42);
}

} // namespace
