// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{

// The five registers answer at every address whose low three bits select
// them, whatever the upper lines carry.
TEST (Board, RegistersRepeatEveryEightBytes)
{
    for (uint16_t base : { 0x0000, 0x0008, 0x1230, 0x7FF8, 0x8000, 0xFFF8 })
    {
        SCOPED_TRACE (base);
        unit::Board board;
        board.writeXdata (base + 1, 0x42);
        EXPECT_EQ (board.programAddress, 0x42);
        board.writeXdata (base + 0, 0x99);
        EXPECT_EQ (board.program[1][0x42], 0x99);
        EXPECT_EQ (board.program[0][0x42], 0x00);
        board.writeXdata (base + 2, 0x20);
        EXPECT_EQ (board.control, 0x20);
        board.writeXdata (base + 3, 0x06);
        EXPECT_EQ (board.digitLatch[0], 0x06);
        EXPECT_FALSE (board.bankSwapRequest);
        board.writeXdata (base + 4, 0x00);
        EXPECT_TRUE (board.bankSwapRequest);

        // Undecoded registers change nothing.
        const unit::Board before = board;
        for (int r = 5; r < 8; ++r)
            board.writeXdata (static_cast<uint16_t> (base + r), 0x00);
        EXPECT_EQ (0, std::memcmp (&before.program, &board.program, sizeof board.program));
        EXPECT_EQ (board.control, before.control);
        EXPECT_EQ (board.programAddress, before.programAddress);
        EXPECT_EQ (board.digitLatch[0], before.digitLatch[0]);
        EXPECT_EQ (board.digitLatch[1], before.digitLatch[1]);
    }

    unit::Board board;
    for (uint32_t a : { 0x0000u, 0x0003u, 0x1234u, 0xFFFFu })
        EXPECT_EQ (board.readXdata (static_cast<uint16_t> (a)), 0xFF);
}

TEST (Board, ProgramDataGoesToTheInactiveBankWithoutAdvancing)
{
    // The DSP runs bank (activeBank AND 1); a stray activeBank of 3 must not
    // send program bytes past the two banks into the fields after them.
    for (int32_t active : { 1, 3 })
    {
        SCOPED_TRACE (active);
        unit::Board board;
        board.activeBank = active;
        board.writeXdata (1, 0x00);
        board.writeXdata (0, 0xAA);
        board.writeXdata (1, 0x10);
        board.writeXdata (0, 0xAA);
        board.writeXdata (0, 0xBB);
        EXPECT_EQ (board.program[0][0x00], 0xAA);
        EXPECT_EQ (board.program[0][0x10], 0xBB);
        EXPECT_EQ (board.program[0][0x11], 0x00);
        EXPECT_EQ (board.program[1][0x10], 0x00);
        EXPECT_EQ (board.programAddress, 0x10);
        EXPECT_EQ (board.activeBank, active);
    }
}

struct LatchCase
{
    uint8_t control;
    uint8_t value;
    int digit; // -1: nothing latched
};

TEST (Board, DisplayLatchRules)
{
    const LatchCase cases[] = {
        { 0x20, 0x3F, 0 },  // digit 0 selected
        { 0x40, 0x06, 1 },  // digit 1 selected
        { 0x20, 0x80, 0 },  // every segment lit still latches
        { 0xBF, 0x5B, 0 },  // bits 6-5 = 01 whatever the lights and spare bits
        { 0xDF, 0x5B, 1 },  // bits 6-5 = 10
        { 0x20, 0x7F, -1 }, // all dark: never latched
        { 0x40, 0xFF, -1 },
        { 0x00, 0x3F, -1 }, // select 00
        { 0x60, 0x3F, -1 }, // select 11
        { 0x9F, 0x3F, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "control " << int (c.control) << " value " << int (c.value));
        uint64_t now = 1000;
        unit::Board board;
        board.cycleCounter = &now;
        board.digitLatch[0] = board.digitLatch[1] = 0x11;
        board.digitTime[0] = board.digitTime[1] = 5;
        board.writeXdata (2, c.control);
        board.writeXdata (3, c.value);
        for (int d = 0; d < 2; ++d)
        {
            EXPECT_EQ (board.digitLatch[d], d == c.digit ? c.value : 0x11) << "digit " << d;
            EXPECT_EQ (board.digitTime[d], d == c.digit ? 1000u : 5u) << "digit " << d;
        }
    }
}

TEST (Board, LatchWithoutCycleCounterKeepsTheOldStamp)
{
    unit::Board board;
    board.digitTime[0] = 77;
    board.writeXdata (2, 0x20);
    board.writeXdata (3, 0x3F);
    EXPECT_EQ (board.digitLatch[0], 0x3F);
    EXPECT_EQ (board.digitTime[0], 77u);
    EXPECT_EQ (board.visibleDigit (0), 0xFF);
    EXPECT_EQ (board.displayBits() & 0xFFFF, 0xFFFFu);
}

TEST (Board, DigitDarkensAfterTheHoldTime)
{
    uint64_t now = 500000;
    unit::Board board;
    board.cycleCounter = &now;
    board.writeXdata (2, 0x40);
    board.writeXdata (3, 0x06);
    const struct { uint64_t age; uint8_t shown; } cases[] = {
        { 0, 0x06 }, { 29999, 0x06 }, { 30000, 0xFF }, { 1000000, 0xFF },
    };
    for (const auto& c : cases)
    {
        now = 500000 + c.age;
        EXPECT_EQ (board.visibleDigit (1), c.shown) << "age " << c.age;
    }
    now = 500000;
    // A later write of an all-dark pattern does not refresh the stamp.
    now += 20000;
    board.writeXdata (3, 0xFF);
    now += 10000;
    EXPECT_EQ (board.visibleDigit (1), 0xFF);
    // A stamp from the future (never the case in a running machine) is dark too.
    board.digitTime[1] = now + 1;
    EXPECT_EQ (board.visibleDigit (1), 0xFF);
    EXPECT_EQ (board.visibleDigit (2), 0xFF);
    EXPECT_EQ (board.visibleDigit (-1), 0xFF);
}

TEST (Board, DisplayBitsCarryDigitsAndActiveLowLights)
{
    uint64_t now = 100;
    unit::Board board;
    board.cycleCounter = &now;
    board.writeXdata (2, 0x20);
    board.writeXdata (3, 0x3F);
    board.writeXdata (2, 0x40);
    board.writeXdata (3, 0x06);
    const struct { uint8_t control; uint32_t lights; } cases[] = {
        { 0xFF, 0x0 },
        { 0xEF, 0x1 }, // PATCH
        { 0xF7, 0x2 }, // PROG
        { 0xFB, 0x4 }, // CHAN
        { 0xFD, 0x8 }, // SIGNAL
        { 0x7E, 0x0 }, // bits 7 and 0 carry nothing
        { 0x80, 0xF },
    };
    for (const auto& c : cases)
    {
        board.control = c.control;
        EXPECT_EQ (board.displayBits(), 0x063Fu | (c.lights << 16)) << "control " << int (c.control);
    }
}

struct KeyCase
{
    uint16_t keys;
    uint8_t p1Latch;
    uint8_t p3Latch;
    uint8_t columns;
};

TEST (Board, KeyScan)
{
    const KeyCase cases[] = {
        { 1u << 0, 0xFE, 0xFF, 0xFD },                 // key 0 on row 0
        { 1u << 13, 0xFF, 0xFD, 0x7F },                // key 13 on row 1
        { (1u << 3) | (1u << 10), 0xFE, 0xFD, 0xEF },  // same column from both rows
        { 0x3FFF, 0xFF, 0xFF, 0xFF },                  // no row strobed
        { 1u << 0, 0xFF, 0xFD, 0xFF },                 // row 0 key while row 1 is strobed
        { 1u << 7, 0xFE, 0xFF, 0xFF },                 // row 1 key while row 0 is strobed
        { 0x007F, 0xFE, 0xFF, 0x01 },                  // all of row 0: bit 0 stays high
        { 0x3F80, 0x00, 0xFD, 0x01 },                  // all of row 1
        { (1u << 6) | (1u << 7), 0xFE, 0xFD, 0x7D },   // PROG and 9
        { (1u << 12) | (1u << 4), 0xFE, 0xFF, 0xDF },  // 8 not strobed, 1 strobed
    };
    for (const auto& c : cases)
    {
        unit::Board board;
        board.keys = c.keys;
        board.writePort (1, c.p1Latch);
        board.writePort (3, c.p3Latch);
        EXPECT_EQ (board.readPort (1), c.columns)
            << "keys " << c.keys << " p1 " << int (c.p1Latch) << " p3 " << int (c.p3Latch);
    }
}

TEST (Board, PortThreeCarriesLevelDetectorAndNovramDataOut)
{
    const struct { bool dataOut; bool signal; uint8_t pins; } cases[] = {
        { false, false, 0xF7 }, { false, true, 0xF3 }, { true, false, 0xFF }, { true, true, 0xFB },
    };
    for (const auto& c : cases)
    {
        unit::Board board;
        board.novram.dataOut = c.dataOut;
        board.signalDetect = c.signal;
        EXPECT_EQ (board.readPort (3), c.pins) << c.dataOut << c.signal;
    }
    unit::Board board;
    board.keys = 0x3FFF;
    board.writePort (1, 0x00);
    board.writePort (3, 0x00);
    for (int port : { 0, 2, 4, -1 })
        EXPECT_EQ (board.readPort (port), 0xFF) << port;
}

TEST (Board, PortWritesKeepLatchesAndClockTheNovram)
{
    unit::Board board;
    board.writePort (0, 0x12);
    board.writePort (2, 0x34);
    EXPECT_EQ (board.p1Latch, 0xFF);
    EXPECT_EQ (board.p3Latch, 0xFF);
    board.writePort (1, 0x5A);
    EXPECT_EQ (board.p1Latch, 0x5A);
    EXPECT_FALSE (board.novram.prevCE);
    board.writePort (3, 0x30); // CE and SK high
    EXPECT_EQ (board.p3Latch, 0x30);
    EXPECT_TRUE (board.novram.prevCE);
    EXPECT_TRUE (board.novram.prevSK);
}

} // namespace
