// SPDX-License-Identifier: GPL-3.0-or-later
// Timers 0 and 1 in modes 0-3 and the serial transmitter and receiver with
// their timing in machine cycles.
#include "CpuFixture.h"

#include <functional>

namespace cputest
{
namespace
{

constexpr uint8_t PCON = 0x87, TCON = 0x88, TMOD = 0x89, TL0 = 0x8A, TL1 = 0x8B, TH0 = 0x8C, TH1 = 0x8D,
                  SCON = 0x98, SBUF = 0x99;
constexpr uint8_t TR0 = 0x10, TF0 = 0x20, TR1 = 0x40, TF1 = 0x80;
constexpr uint8_t RI = 0x01, TI = 0x02, RB8 = 0x04, REN = 0x10;

struct TimerCase
{
    const char* what;
    int mode;
    uint8_t tl, th;
    int counts;
    uint8_t tlAfter, thAfter;
    bool overflow;
};

const TimerCase timerCases[] = {
    { "mode 0 wraps", 0, 0x1F, 0xFF, 1, 0x00, 0x00, true },
    { "mode 0 drops TL bits 7-5", 0, 0xE5, 0x00, 1, 0x06, 0x00, false },
    { "mode 0 carries into TH", 0, 0x1F, 0x12, 1, 0x00, 0x13, false },
    { "mode 0 wraps within a step", 0, 0x1E, 0xFF, 4, 0x02, 0x00, true },
    { "mode 1 wraps within a step", 1, 0xFF, 0xFF, 2, 0x01, 0x00, true },
    { "mode 1 carries", 1, 0xFE, 0x12, 4, 0x02, 0x13, false },
    { "mode 2 reloads", 2, 0xFF, 0x80, 1, 0x80, 0x80, true },
    { "mode 2 reload then count", 2, 0xFE, 0x80, 4, 0x82, 0x80, true },
    { "mode 2 reload from 0xFF twice", 2, 0xFF, 0xFF, 2, 0xFF, 0xFF, true },
    { "mode 2 counts", 2, 0x10, 0x80, 2, 0x12, 0x80, false },
    { "mode 2 short period wraps twice", 2, 0xFF, 0xFE, 4, 0xFF, 0xFE, true },
    { "mode 2 period 3 within a step", 2, 0xFF, 0xFD, 4, 0xFD, 0xFD, true },
    // advancePeripherals is public: a caller may hand it more than one
    // instruction's cycles at once.
    { "mode 2 period 2 over nine counts", 2, 0xFF, 0xFE, 9, 0xFE, 0xFE, true },
    { "mode 2 period 7 over forty counts", 2, 0xFA, 0xF9, 40, 0xFF, 0xF9, true },
};

TEST_F (CpuTest, BothTimersCountInModesZeroToTwo)
{
    for (int timer = 0; timer < 2; ++timer)
        for (const auto& c : timerCases)
        {
            SCOPED_TRACE (testing::Message() << "timer " << timer << ": " << c.what);
            const uint8_t tl = timer == 0 ? TL0 : TL1, th = timer == 0 ? TH0 : TH1;
            sfr (TMOD) = static_cast<uint8_t> (c.mode << (4 * timer));
            sfr (TCON) = timer == 0 ? TR0 : TR1;
            sfr (tl) = c.tl;
            sfr (th) = c.th;
            sfr (timer == 0 ? TL1 : TL0) = 0x55; // the other timer does not run
            cpu.advancePeripherals (c.counts);
            EXPECT_EQ (sfr (tl), c.tlAfter);
            EXPECT_EQ (sfr (th), c.thAfter);
            EXPECT_EQ ((sfr (TCON) & (timer == 0 ? TF0 : TF1)) != 0, c.overflow);
            EXPECT_EQ (sfr (TCON) & (timer == 0 ? TF1 : TF0), 0);
            EXPECT_EQ (sfr (timer == 0 ? TL1 : TL0), 0x55);
        }
}

TEST_F (CpuTest, StoppedOrCountingOrGatedTimersHold)
{
    struct Case { const char* what; uint8_t tmod, tcon, p3Lines; bool counts; };
    const Case cases[] = {
        { "not running", 0x11, 0, 0xFF, false },
        { "counter mode (C/T = 1)", 0x55, TR0 | TR1, 0xFF, false },
        { "gated, INT lines low", 0x99, TR0 | TR1, 0xF3, false },
        { "gated, INT lines high", 0x99, TR0 | TR1, 0xFF, true },
        { "running", 0x11, TR0 | TR1, 0x00, true },
        { "timer 1 in mode 3 holds, timer 0 in mode 1", 0x31, TR0 | TR1, 0xFF, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        sfr (TMOD) = c.tmod;
        sfr (TCON) = c.tcon;
        sfr (TL0) = sfr (TL1) = 0x40;
        bus.pins[3] = c.p3Lines;
        cpu.advancePeripherals (2);
        EXPECT_EQ (sfr (TL0), c.counts ? 0x42 : 0x40);
        const bool timer1Counts = c.counts && (c.tmod >> 4) != 3;
        EXPECT_EQ (sfr (TL1), timer1Counts ? 0x42 : 0x40);
    }
}

// The board's port 3 is asked for a gate only while that gate is in use.
TEST_F (CpuTest, TimerGateReadsPortThreeOnlyWhenRunningAndGated)
{
    struct Case { uint8_t tmod, tcon; int reads; };
    const Case cases[] = { { 0x11, TR0 | TR1, 0 }, { 0x99, 0, 0 }, { 0x09, TR0 | TR1, 1 }, { 0x99, TR0 | TR1, 2 } };
    for (const auto& c : cases)
    {
        sfr (TMOD) = c.tmod;
        sfr (TCON) = c.tcon;
        bus.portReads[3] = 0;
        cpu.advancePeripherals (1);
        EXPECT_EQ (bus.portReads[3], c.reads) << std::hex << int (c.tmod) << " " << int (c.tcon);
    }
}

TEST_F (CpuTest, TimerZeroModeThreeSplitsIntoTwoEightBitCounters)
{
    struct Case { const char* what; uint8_t tcon; bool tl0Counts, th0Counts; };
    const Case cases[] = {
        { "TR0 and TR1", TR0 | TR1, true, true },
        { "TR0 alone", TR0, true, false },
        { "TR1 alone", TR1, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        sfr (TMOD) = 0x13; // timer 1 mode 1 would count if it were free to
        sfr (TCON) = c.tcon;
        sfr (TL0) = 0xFF;
        sfr (TH0) = 0xFF;
        sfr (TL1) = 0x20;
        sfr (TH1) = 0x30;
        cpu.advancePeripherals (1);
        EXPECT_EQ (sfr (TL0), c.tl0Counts ? 0x00 : 0xFF);
        EXPECT_EQ (sfr (TH0), c.th0Counts ? 0x00 : 0xFF);
        EXPECT_EQ ((sfr (TCON) & TF0) != 0, c.tl0Counts);
        EXPECT_EQ ((sfr (TCON) & TF1) != 0, c.th0Counts);
        EXPECT_EQ (sfr (TL1), 0x20);
        EXPECT_EQ (sfr (TH1), 0x30);
    }
}

// Runs steps until done() holds after one; returns the cycle count then.
uint64_t runUntil (mcs51::Cpu& cpu, const std::function<bool()>& done, uint64_t limit = 200000)
{
    while (cpu.cycles < limit)
    {
        cpu.step();
        if (done())
            return cpu.cycles;
    }
    return 0;
}

struct TransmitCase
{
    const char* what;
    uint8_t scon, pcon, th1;
    uint64_t byteTime;
};

const TransmitCase transmitCases[] = {
    { "mode 1 at 31250 baud", 0x40, 0x00, 0xFF, 320 },
    { "mode 1 with SMOD", 0x40, 0x80, 0xFF, 160 },
    { "mode 3, TH1 = 0xFE", 0xC0, 0x00, 0xFE, 640 },
    { "mode 3 with SMOD, TH1 = 0xF4", 0xC0, 0x80, 0xF4, 1920 },
    { "mode 2", 0x80, 0x00, 0x00, 640 },
    { "mode 2 with SMOD", 0x80, 0x80, 0x00, 320 },
    { "mode 0", 0x00, 0x80, 0x00, 96 },
};

// The byte is out at the end of the first step ending at least one byte
// time after the start of the writing instruction: exactly on it with
// one-cycle NOPs, one cycle past it with two-cycle SJMPs.
TEST_F (CpuTest, TransmissionEndsOneByteTimeAfterTheSbufWrite)
{
    for (bool nops : { true, false })
        for (const auto& c : transmitCases)
        {
            SCOPED_TRACE (testing::Message() << c.what << (nops ? " (NOPs)" : " (SJMPs)"));
            SetUp();
            sfr (SCON) = c.scon;
            sfr (PCON) = c.pcon;
            sfr (TH1) = c.th1;
            a() = 0xA7;
            cpu.pc = 0x100;
            load (0x100, { 0xF5, 0x99 }); // MOV SBUF,A: one cycle
            if (! nops)
                load (0x102, { 0x80, 0xFE });
            else
                std::fill (code.begin() + 0x102, code.begin() + 0x2000, 0x00);
            cpu.cycles = 1000;
            const uint64_t start = cpu.cycles;
            const uint64_t end = runUntil (cpu, [this] { return ! bus.transmitted.empty(); });
            const uint64_t expected = nops ? c.byteTime : c.byteTime + 1;
            EXPECT_EQ (end - start, expected);
            EXPECT_EQ (bus.transmitted, std::vector<uint8_t> { 0xA7 });
            EXPECT_TRUE (sfr (SCON) & TI);
            EXPECT_EQ (cpu.txCountdown, 0);
        }
}

TEST_F (CpuTest, ASecondSbufWriteRestartsTheTransmission)
{
    sfr (SCON) = 0x40;
    sfr (TH1) = 0xFF;
    load (0x000, { 0x75, 0x99, 0x11 }); // MOV SBUF,#0x11: cycles 0-1
    load (0x0065, { 0x75, 0x99, 0x22 }); // after 98 NOPs: starts at cycle 100
    const uint64_t end = runUntil (cpu, [this] { return ! bus.transmitted.empty(); });
    EXPECT_EQ (end, 100u + 320u);
    EXPECT_EQ (bus.transmitted, std::vector<uint8_t> { 0x22 });
    runUntil (cpu, [] { return false; }, 2000);
    EXPECT_EQ (bus.transmitted, std::vector<uint8_t> { 0x22 });
}

class ReceiveTest : public CpuTest
{
protected:
    void queue (std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            cpu.rxQueue[cpu.rxWrite++ & 0xFF] = b;
    }
};

// A byte lands in SBUF at the end of the first step that ends a byte time
// after the start of the step that took it from the queue. A one-cycle NOP
// then four-cycle MULs end steps at 1, 5, 9, ...: one past 320.
TEST_F (ReceiveTest, ByteArrivesOneByteTimeAfterItLeavesTheQueue)
{
    struct Case { uint8_t pcon, th1; uint64_t arrival; };
    const Case cases[] = { { 0x00, 0xFF, 321 }, { 0x80, 0xFF, 161 }, { 0x00, 0xFD, 961 } };
    for (const auto& c : cases)
    {
        SetUp();
        std::fill (code.begin() + 1, code.begin() + 0x1000, 0xA4);
        sfr (SCON) = 0x50; // mode 1, REN
        sfr (PCON) = c.pcon;
        sfr (TH1) = c.th1;
        queue ({ 0x90 });
        EXPECT_EQ (runUntil (cpu, [this] { return sfr (SCON) & RI; }), c.arrival);
        EXPECT_EQ (sfr (SBUF), 0x90);
        EXPECT_EQ (cpu.rxRead, 1u);
        EXPECT_EQ (cpu.rxByte, -1);
    }
}

TEST_F (ReceiveTest, ByteFindingRiStillSetIsLost)
{
    sfr (SCON) = 0x50;
    sfr (TH1) = 0xFF;
    queue ({ 0x01, 0x02, 0x03 });
    runUntil (cpu, [this] { return cpu.rxRead == 3 && cpu.rxByte == -1; });
    EXPECT_EQ (sfr (SBUF), 0x01);
    EXPECT_TRUE (sfr (SCON) & RI);

    sfr (SCON) &= ~RI; // the firmware takes the byte: the next one gets through
    queue ({ 0x04 });
    runUntil (cpu, [this] { return sfr (SCON) & RI; });
    EXPECT_EQ (sfr (SBUF), 0x04);
}

TEST_F (ReceiveTest, ReceiverDisabledFreezesQueueAndByteInProgress)
{
    sfr (SCON) = 0x40; // REN = 0
    sfr (TH1) = 0xFF;
    queue ({ 0x31, 0x32 });
    runUntil (cpu, [] { return false; }, 5000);
    EXPECT_EQ (cpu.rxRead, 0u);
    EXPECT_EQ (cpu.rxByte, -1);
    EXPECT_FALSE (sfr (SCON) & RI);

    // 100 cycles of reception, a long pause, then the remaining 220.
    sfr (SCON) = 0x50;
    const uint64_t started = cpu.cycles;
    runUntil (cpu, [] { return false; }, started + 100);
    EXPECT_EQ (cpu.rxByte, 0x31);
    sfr (SCON) = 0x40;
    const int32_t remaining = cpu.rxCountdown;
    runUntil (cpu, [] { return false; }, started + 5100);
    EXPECT_EQ (cpu.rxCountdown, remaining);
    EXPECT_EQ (cpu.rxRead, 1u);
    sfr (SCON) = 0x50;
    EXPECT_EQ (runUntil (cpu, [this] { return sfr (SCON) & RI; }) - (started + 5100), 220u);
    EXPECT_EQ (sfr (SBUF), 0x31);
    EXPECT_EQ (cpu.rxRead, 1u);
}

TEST_F (ReceiveTest, NinthBitIsSetOnlyInModesTwoAndThree)
{
    struct Case { uint8_t scon; uint8_t sconAfter; };
    const Case cases[] = {
        { 0x10, 0x10 | RI },             // mode 0
        { 0x50, 0x50 | RI },             // mode 1
        { 0x50 | RB8, 0x50 | RB8 | RI }, // mode 1 leaves RB8 as it was
        { 0x90, 0x90 | RB8 | RI },       // mode 2
        { 0xD0, 0xD0 | RB8 | RI },       // mode 3
    };
    for (const auto& c : cases)
    {
        SetUp();
        sfr (SCON) = c.scon;
        sfr (TH1) = 0xFF;
        queue ({ 0x42 });
        runUntil (cpu, [this] { return sfr (SCON) & RI; });
        EXPECT_EQ (sfr (SCON), c.sconAfter) << std::hex << int (c.scon);
        EXPECT_EQ (sfr (SBUF), 0x42);
    }
}

// A long stream through the 256-place ring: counters run past the ring's
// size and every byte arrives in order when the firmware keeps up.
TEST_F (ReceiveTest, StreamThroughTheRingArrivesInOrder)
{
    // Firmware: wait for RI, append SBUF to external data, clear RI, again.
    load (0x000, { 0x90, 0x00, 0x00, // MOV DPTR,#0
                   0x30, 0x98, 0xFD, // JNB RI,$
                   0xE5, 0x99,       // MOV A,SBUF
                   0xF0,             // MOVX @DPTR,A
                   0xA3,             // INC DPTR
                   0xC2, 0x98,       // CLR RI
                   0x80, 0xF5 });    // SJMP to the JNB
    sfr (SCON) = 0x50;
    sfr (TH1) = 0xFF;
    constexpr int total = 600;
    int sent = 0;
    while (sent < total)
    {
        // The feeder's rule: never more than 16 unread bytes.
        while (cpu.rxWrite - cpu.rxRead < 16 && sent < total)
            queue ({ static_cast<uint8_t> (sent++ * 7) });
        const uint64_t until = cpu.cycles + 32;
        while (cpu.cycles < until)
            cpu.step();
    }
    runUntil (cpu, [this] { return cpu.rxRead == cpu.rxWrite && cpu.rxByte == -1; }, cpu.cycles + 20000);
    runUntil (cpu, [] { return false; }, cpu.cycles + 50);
    EXPECT_EQ (cpu.rxRead, unsigned (total));
    for (int k = 0; k < total; ++k)
        ASSERT_EQ (bus.xdata[k], static_cast<uint8_t> (k * 7)) << k;
}

} // namespace
} // namespace cputest
