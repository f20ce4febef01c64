// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Board.h"
#include "machine/Dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{

struct Rig
{
    unit::Board board;
    std::unique_ptr<unit::Dsp> dsp = std::make_unique<unit::Dsp>();
    int16_t outA = 0, outB = 0;

    uint8_t* bank() { return board.program[board.activeBank]; }

    void run (int16_t input) { dsp->runSample (board, input, outA, outB); }
};

TEST (Dsp, AllZeroProgramHoldsTheInputAndAccumulatesItsHalves)
{
    // The pointer never moves; step 0 stores the input at word 0, steps 96
    // and 112 read it back, and the other 125 steps each add half of it.
    const struct { int16_t input; int16_t acc; } cases[] = {
        { 100, 6250 }, { -3, -125 }, { 0, 0 }, { 1, 0 }, { -1, 0 }, { 4095, -6269 }, // 125 x 2047 wraps
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.run (c.input);
        EXPECT_EQ (rig.outA, c.input);
        EXPECT_EQ (rig.outB, c.input);
        EXPECT_EQ (rig.dsp->acc, c.acc) << "input " << c.input;
        EXPECT_EQ (rig.dsp->pointer, 0);
        EXPECT_EQ (rig.dsp->memory[0], c.input);
    }
}

// Step 1 performs the operation under test on word 0, which step 0 has just
// given the input, and moves on by one; step 2 writes the accumulator that
// step 1 produced into word 1. Everything after that only reads.
struct OpCase
{
    int op;
    int16_t acc;
    int16_t input;
    int16_t word0; // word 0 after the sample
    int16_t next;  // the accumulator step 1 produced
};

TEST (Dsp, OperationsAndHalving)
{
    const OpCase cases[] = {
        // read and accumulate: acc + half(word)
        { 0, 10, 100, 100, 60 },
        { 0, 32767, 2, 2, -32768 },      // the sum wraps
        // read: half(word), rounding negative words towards zero
        { 1, 99, 4, 4, 2 },
        { 1, 99, 3, 3, 1 },
        { 1, 99, -1, -1, 0 },
        { 1, 99, -2, -2, 0 },
        { 1, 99, -3, -3, -1 },
        { 1, 99, -4, -4, -1 },
        { 1, 99, -32768, -32768, -16383 },
        // write: the word takes acc, next = acc + half(acc)
        { 2, 30000, 5, 30000, -20536 },
        { 2, -7, 5, -7, -10 },
        // write inverted: the word takes NOT acc, next = half(NOT acc)
        { 3, -32768, 5, 32767, 16383 },
        { 3, 10, 5, -11, -5 },
        { 3, -1, 5, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "op " << c.op << " acc " << c.acc << " input " << c.input);
        Rig rig;
        uint8_t* p = rig.bank();
        p[0] = static_cast<uint8_t> (c.op << 6); // step 1's operation
        p[1] = 1;                                // step 1's increment, low byte
        p[2] = 0x80;                             // step 2: write
        p[3] = 1;
        rig.dsp->acc = c.acc;
        rig.run (c.input);
        EXPECT_EQ (rig.dsp->memory[0], c.word0);
        EXPECT_EQ (rig.dsp->memory[1], c.next);
        EXPECT_EQ (rig.dsp->pointer, 2);
    }
}

// Single bytes of a zero bank, set to show which step each field belongs to.
// Word 5, 9 and the rest are seeded so that the outputs tell where the
// pointer stood at steps 96 and 112.
struct DecodeCase
{
    const char* what;
    int byte;
    uint8_t value;
    uint16_t pointer;
    int16_t outB; // step 96
    int16_t outA; // step 112
};

TEST (Dsp, StepFieldsStraddleBytePairs)
{
    constexpr int16_t in = 77;
    const DecodeCase cases[] = {
        { "byte 255: step 0 increment low", 255, 5, 5, 505, 505 },
        { "byte 0 bits 5-0: step 0 increment high", 0, 0x01, 256, 1856, 1856 },
        { "byte 0 bits 7-6: step 1 operation, not an increment", 0, 0x40, 0, in, in },
        { "byte 1: step 1 increment low", 1, 9, 9, 909, 909 },
        { "byte 191: step 96 increment, after its read", 191, 9, 9, in, 909 },
        { "byte 223: step 112 increment, after its read", 223, 5, 5, in, in },
        { "byte 224: step 112 increment high", 224, 0x02, 512, in, in },
        { "byte 253: step 127 increment low", 253, 9, 9, in, in },
        { "byte 254 bits 5-0: step 127 increment high", 254, 0x01, 256, in, in },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        for (int w = 1; w < 16384; ++w)
            rig.dsp->memory[w] = static_cast<int16_t> ((w * 101) % 4000);
        rig.bank()[c.byte] = c.value;
        rig.run (in);
        EXPECT_EQ (rig.dsp->pointer, c.pointer);
        EXPECT_EQ (rig.outB, c.outB);
        EXPECT_EQ (rig.outA, c.outA);
    }
}

TEST (Dsp, OperationComesFromTheByteBeforeTheStep)
{
    // Write-inverted on step 96 (byte 190) puts NOT acc on output B; on
    // step 97 (byte 192) output B still reads the stored zero.
    const struct { int byte; int16_t outB; int16_t outA; } cases[] = {
        { 190, -11, -11 },
        { 192, 0, -11 },
        { 222, 0, -11 }, // step 112
        { 224, 0, 0 },   // step 113: after both outputs
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.dsp->acc = 10;
        rig.bank()[c.byte] = 0xC0;
        rig.run (0);
        EXPECT_EQ (rig.outB, c.outB) << "byte " << c.byte;
        EXPECT_EQ (rig.outA, c.outA) << "byte " << c.byte;
    }

    // Step 0's own operation runs before the input overwrites its word.
    Rig rig;
    rig.dsp->acc = 10;
    rig.bank()[254] = 0xC0;
    rig.run (123);
    EXPECT_EQ (rig.dsp->memory[0], 123);
    EXPECT_EQ (rig.outA, 123);
}

TEST (Dsp, PointerWrapsAndOutputsClampToThirteenBits)
{
    const struct { int16_t word; int16_t out; } cases[] = {
        { 5000, 4095 }, { -5000, -4096 }, { 4095, 4095 }, { -4096, -4096 },
        { 4096, 4095 }, { -4097, -4096 }, { 32767, 4095 }, { -32768, -4096 },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        // Increment 0x3FFF on step 0: one word back, from 0 to 16383.
        rig.bank()[255] = 0xFF;
        rig.bank()[0] = 0x3F;
        rig.dsp->memory[16383] = c.word;
        rig.run (1);
        EXPECT_EQ (rig.dsp->pointer, 16383);
        EXPECT_EQ (rig.outA, c.out) << c.word;
        EXPECT_EQ (rig.outB, c.out) << c.word;
        EXPECT_EQ (rig.dsp->memory[16383], c.word) << "reads leave the word alone";
        EXPECT_EQ (rig.dsp->memory[0], 1);
    }

    // The pointer carries over and keeps wrapping from sample to sample.
    Rig rig;
    rig.bank()[255] = 0xFF;
    rig.bank()[0] = 0x3F;
    for (int n = 0; n < 3; ++n)
        rig.run (static_cast<int16_t> (n + 1));
    EXPECT_EQ (rig.dsp->pointer, 16381);
    EXPECT_EQ (rig.dsp->memory[16383], 2);
    EXPECT_EQ (rig.dsp->memory[16382], 3);
}

TEST (Dsp, DelayLineReturnsTheImpulseExactlyDSamplesLater)
{
    // Step 0 stores the input and steps back D words; steps 96 and 112 read
    // there; step 112 steps on by D + 1, so the write position advances by one
    // word per sample and the read trails it by D.
    for (int d : { 0, 1, 7, 1000, 16383 })
    {
        SCOPED_TRACE (d);
        Rig rig;
        uint8_t* p = rig.bank();
        const unsigned back = static_cast<unsigned> (16384 - d) & 0x3FFF;
        const unsigned on = static_cast<unsigned> (d + 1) & 0x3FFF;
        p[255] = static_cast<uint8_t> (back & 0xFF);
        p[0] = static_cast<uint8_t> (back >> 8);
        p[223] = static_cast<uint8_t> (on & 0xFF);
        p[224] = static_cast<uint8_t> (on >> 8);
        std::vector<int> hits;
        for (int n = 0; n <= 16384 + 2; ++n)
        {
            rig.run (n == 0 ? 1000 : 0);
            EXPECT_EQ (rig.outA, rig.outB);
            if (rig.outA != 0)
            {
                EXPECT_EQ (rig.outA, 1000);
                hits.push_back (n);
            }
        }
        ASSERT_EQ (hits.size(), 1u);
        EXPECT_EQ (hits[0], d);
    }
}

TEST (Dsp, BankSwapsOnceAtTheNextSample)
{
    Rig rig;
    rig.board.program[1][255] = 5; // bank 1 steps to word 5 at step 0
    rig.dsp->memory[5] = 555;

    rig.board.writeXdata (4, 0);
    rig.board.writeXdata (4, 0);
    EXPECT_EQ (rig.board.activeBank, 0) << "a request alone changes nothing";
    rig.run (1);
    EXPECT_EQ (rig.board.activeBank, 1);
    EXPECT_FALSE (rig.board.bankSwapRequest);
    EXPECT_EQ (rig.outA, 555);
    rig.run (1);
    EXPECT_EQ (rig.board.activeBank, 1) << "two requests swap once";

    // Program writes now land in bank 0, which the DSP does not run.
    rig.board.writeXdata (1, 255);
    rig.board.writeXdata (0, 0);
    EXPECT_EQ (rig.board.program[0][255], 0);
    EXPECT_EQ (rig.board.program[1][255], 5);
    rig.board.writeXdata (0x7FFC, 0);
    rig.run (9);
    EXPECT_EQ (rig.board.activeBank, 0);
    EXPECT_EQ (rig.outA, 9);
}

// A plain reading of the step table, one step at a time with every value
// wrapped as it is formed: the yardstick for the engine's unrolled loop.
struct ReferenceDsp
{
    std::vector<int16_t> memory = std::vector<int16_t> (16384, 0);
    uint16_t pointer = 0;
    int16_t acc = 0;

    static int16_t half (int16_t x) { return static_cast<int16_t> (x >= 0 ? x / 2 : (x - 1) / 2 + 1); }

    void run (const uint8_t* bank, int16_t input, int16_t& outA, int16_t& outB)
    {
        for (int i = 0; i < 128; ++i)
        {
            const int op = bank[(2 * i - 2) & 0xFF] >> 6;
            const int inc = ((bank[(2 * i) & 0xFF] & 0x3F) << 8) | bank[(2 * i - 1) & 0xFF];
            int16_t& word = memory[pointer];
            int16_t bus, next;
            switch (op)
            {
                case 0: bus = word; next = static_cast<int16_t> (acc + half (bus)); break;
                case 1: bus = word; next = half (bus); break;
                case 2: word = bus = acc; next = static_cast<int16_t> (acc + half (acc)); break;
                default: word = bus = static_cast<int16_t> (~acc); next = half (bus); break;
            }
            if (i == 0)
                word = input;
            else if (i == 96)
                outB = static_cast<int16_t> (std::clamp<int> (bus, -4096, 4095));
            else if (i == 112)
                outA = static_cast<int16_t> (std::clamp<int> (bus, -4096, 4095));
            else
                acc = next;
            pointer = static_cast<uint16_t> ((pointer + inc) % 16384);
        }
    }
};

TEST (Dsp, MatchesAPlainReadingOfTheStepTableOnRandomPrograms)
{
    std::mt19937 rng (20240611);
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE (trial);
        Rig rig;
        ReferenceDsp ref;
        // Small increments in some trials keep steps on nearby words, so
        // writes and reads of the same word follow each other.
        const bool near = trial % 2 == 0;
        auto randomBank = [&] (uint8_t* bank) {
            for (int j = 0; j < 256; ++j)
                bank[j] = static_cast<uint8_t> (rng());
            if (near)
                for (int j = 0; j < 256; j += 2)
                    bank[j] &= 0xC0, bank[(j + 255) & 0xFF] &= 0x03;
        };
        randomBank (rig.bank());
        for (int w = 0; w < 16384; ++w)
            rig.dsp->memory[w] = ref.memory[static_cast<size_t> (w)] = static_cast<int16_t> (rng());
        rig.dsp->acc = ref.acc = static_cast<int16_t> (rng());
        rig.dsp->pointer = ref.pointer = static_cast<uint16_t> (rng() % 16384);

        for (int n = 0; n < 400; ++n)
        {
            // Now and then rewrite the running bank in place, which the engine
            // must notice although no swap was asked for.
            if (n % 100 == 50)
                rig.bank()[rng() % 256] ^= static_cast<uint8_t> (1u << (rng() % 8));
            const auto input = static_cast<int16_t> (static_cast<int> (rng() % 8192) - 4096);
            int16_t refA = 0, refB = 0;
            ref.run (rig.bank(), input, refA, refB);
            rig.run (input);
            ASSERT_EQ (rig.outA, refA) << "sample " << n;
            ASSERT_EQ (rig.outB, refB) << "sample " << n;
            ASSERT_EQ (rig.dsp->acc, ref.acc) << "sample " << n;
            ASSERT_EQ (rig.dsp->pointer, ref.pointer) << "sample " << n;
        }
        for (int w = 0; w < 16384; ++w)
            ASSERT_EQ (rig.dsp->memory[w], ref.memory[static_cast<size_t> (w)]) << w;
    }
}

TEST (Dsp, ResetClearsMemoryPointerAndAccumulator)
{
    Rig rig;
    rig.bank()[255] = 3;
    rig.run (5);
    rig.run (6);
    rig.dsp->reset();
    EXPECT_EQ (rig.dsp->pointer, 0);
    EXPECT_EQ (rig.dsp->acc, 0);
    for (int w = 0; w < 16384; ++w)
        ASSERT_EQ (rig.dsp->memory[w], 0) << w;
}

} // namespace
