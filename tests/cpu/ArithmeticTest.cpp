// SPDX-License-Identifier: GPL-3.0-or-later
// Flag rules checked over every operand combination against formulations
// that do not share the core's bit tricks: wide signed and unsigned sums,
// nibble sums, and decimal digit arithmetic.
#include "CpuFixture.h"

namespace cputest
{
namespace
{

// Carry, auxiliary carry and overflow masks in PSW; the final check of each arithmetic test clears
// exactly these three bits before comparing the rest.
constexpr uint8_t CY = 0x80, AC = 0x40, OV = 0x04;

// Bits that arithmetic must leave alone, varied so a stray write shows.
uint8_t otherPswBits (int a, int b) { return static_cast<uint8_t> ((a * 7 + b * 13) & 0x3B); }

TEST_F (CpuTest, AddAndAddcFlagsForEveryOperandAndCarry)
{
    // The outer pair of loops runs ADD with CY both clear and set, then ADDC with both, so ADD is
    // shown to ignore a carry it finds set.
    for (int withCarry = 0; withCarry < 2; ++withCarry)
        for (int c = 0; c < 2; ++c)
            for (int x = 0; x < 256; ++x)
                for (int y = 0; y < 256; ++y)
                {
                    // ADD never adds CY even when it is set, so the expected sums use zero there.
                    const int carryIn = withCarry ? c : 0;
                    const uint8_t keep = otherPswBits (x, y);
                    // AC and OV are forced on before every run, so a case that expects either flag
                    // clear fails unless the core actively clears it.
                    psw() = static_cast<uint8_t> (keep | (c ? CY : 0) | AC | OV);
                    a() = static_cast<uint8_t> (x);
                    cpu.pc = 0x100;
                    // The operand y is placed right after the opcode at 0x100. The instruction
                    // must report one cycle.
                    ASSERT_EQ (run ({ static_cast<uint8_t> (withCarry ? 0x34 : 0x24), static_cast<uint8_t> (y) }), 1);

                    const int unsignedSum = x + y + carryIn;
                    // Overflow is computed from a true signed sum in int, not from carry bits: for
                    // x 0x7F, y 1, no carry, signedSum is 128, so OV is set while CY stays clear.
                    const int signedSum = int8_t (x) + int8_t (y) + carryIn;
                    const bool expectCarry = unsignedSum > 255;
                    // Nibble sum: for x 0x0F, y 0x01, carryIn 0, the low digits reach 16, so AC is
                    // set although no byte carry occurs.
                    const bool expectAux = (x % 16) + (y % 16) + carryIn >= 16;
                    const bool expectOverflow = signedSum < -128 || signedSum > 127;
                    ASSERT_EQ (a(), unsignedSum % 256) << x << " + " << y << " + " << carryIn;
                    ASSERT_EQ (carry(), expectCarry) << x << " + " << y << " + " << carryIn;
                    ASSERT_EQ (auxCarry(), expectAux) << x << " + " << y << " + " << carryIn;
                    ASSERT_EQ (overflow(), expectOverflow) << x << " + " << y << " + " << carryIn;
                    ASSERT_EQ (psw() & ~(CY | AC | OV), keep);
                }
}

TEST_F (CpuTest, SubbFlagsForEveryOperandAndBorrow)
{
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y)
            {
                const uint8_t keep = otherPswBits (x, y);
                // SUBB always subtracts CY, so c is used directly as the borrow in.
                psw() = static_cast<uint8_t> (keep | (c ? CY : 0) | AC | OV);
                a() = static_cast<uint8_t> (x);
                cpu.pc = 0x100;
                ASSERT_EQ (run ({ 0x94, static_cast<uint8_t> (y) }), 1);

                const int signedDifference = int8_t (x) - int8_t (y) - c;
                // Borrow is a plain unsigned comparison: x 5, y 5, c 1 gives 5 < 6, so CY is set
                // and A becomes 255.
                const bool expectBorrow = x < y + c;
                // AC is the borrow out of the low digit: x 0x10, y 0x01 gives 0 < 1, so AC is set.
                const bool expectAux = x % 16 < y % 16 + c;
                const bool expectOverflow = signedDifference < -128 || signedDifference > 127;
                // Adding 512 keeps the left side non-negative before the remainder, since the
                // difference can reach -256 and C++ remainder keeps the sign.
                ASSERT_EQ (a(), (x - y - c + 512) % 256) << x << " - " << y << " - " << c;
                ASSERT_EQ (carry(), expectBorrow) << x << " - " << y << " - " << c;
                ASSERT_EQ (auxCarry(), expectAux) << x << " - " << y << " - " << c;
                ASSERT_EQ (overflow(), expectOverflow) << x << " - " << y << " - " << c;
                ASSERT_EQ (psw() & ~(CY | AC | OV), keep);
            }
}

// ADDC of two packed BCD numbers followed by DA gives their decimal sum,
// computed here digit by digit.
TEST_F (CpuTest, DecimalAdjustGivesTheDecimalSumOfEveryBcdPair)
{
    // Packs a value below 100 as two decimal digits: 42 becomes 0x42.
    const auto bcd = [] (int v) { return static_cast<uint8_t> ((v / 10) * 16 + v % 10); };
    for (int c = 0; c < 2; ++c)
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < 100; ++y)
            {
                // Only CY is set, so AC and OV start clear for the ADDC.
                psw() = c ? CY : 0;
                a() = bcd (x);
                cpu.pc = 0x100;
                // ADDC advances pc by two, so the following run places DA A directly after it.
                run ({ 0x34, bcd (y) });
                ASSERT_EQ (run ({ 0xD4 }), 1);
                const int sum = x + y + c;
                // For x 99, y 99, c 1 the sum is 199, so A must read 0x99 and CY must be set.
                ASSERT_EQ (a(), bcd (sum % 100)) << x << " + " << y << " + " << c;
                ASSERT_EQ (carry(), sum >= 100) << x << " + " << y << " + " << c;
            }
}

// Every accumulator, carry and auxiliary carry, against the published
// two-step description: each step adds its 6 in eight bits, and a carry out
// of either step sets CY; CY is never cleared and AC is left alone.
TEST_F (CpuTest, DecimalAdjustForEveryAccumulatorCarryAndAuxiliaryCarry)
{
    for (int flags = 0; flags < 4; ++flags)
        for (int x = 0; x < 256; ++x)
        {
            const bool cyIn = flags & 1;
            const bool acIn = flags & 2;
            // OV and bit 0 are set and must survive DA, together with AC.
            psw() = static_cast<uint8_t> ((cyIn ? CY : 0) | (acIn ? AC : 0) | 0x05);
            a() = static_cast<uint8_t> (x);
            cpu.pc = 0x100;
            run ({ 0xD4 });

            uint8_t value = static_cast<uint8_t> (x);
            bool cy = cyIn;
            if ((value & 0x0F) > 9 || acIn)
            {
                // The sum is formed in int, so a value above 255 shows the carry: 0xFA plus 6 is
                // 0x100, setting cy, and value wraps to 0x00.
                cy = cy || value + 6 > 255;
                value = static_cast<uint8_t> (value + 6);
            }
            if ((value >> 4) > 9 || cy)
            {
                // A high digit above 9 always carries out; a set CY stays set.
                cy = true;
                // Eight-bit wrap: 0xA0 becomes 0x00 with CY set.
                value = static_cast<uint8_t> (value + 0x60);
            }
            ASSERT_EQ (a(), value) << "A " << x << " CY " << cyIn << " AC " << acIn;
            ASSERT_EQ (carry(), cy) << "A " << x << " CY " << cyIn << " AC " << acIn;
            ASSERT_EQ (auxCarry(), acIn);
            // Only CY may change: bits 0 to 5, holding OV and bit 0, must read 0x05 again.
            ASSERT_EQ (psw() & 0x3F, 0x05);
        }
}

TEST_F (CpuTest, MulAndDivForEveryOperandPair)
{
    // B is written through a reference, so the product high byte and the remainder are read back
    // from it.
    uint8_t& b = sfr (mcs51::sfrAddr::B);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
        {
            // CY and OV are preset so MUL and DIV are seen to clear CY and to set OV only when
            // they should. AC and bit 0 must survive.
            psw() = CY | OV | 0x41;
            a() = static_cast<uint8_t> (x);
            b = static_cast<uint8_t> (y);
            cpu.pc = 0x100;
            ASSERT_EQ (run ({ 0xA4 }), 4);
            // B holds the high byte and A the low: 200 times 3 is 600, so A is 88, B is 2 and OV
            // is set.
            ASSERT_EQ (a() + 256 * b, x * y);
            ASSERT_EQ (psw(), (x * y > 255 ? OV : 0) | 0x41) << x << " * " << y;

            // pc is not reset, so the DIV opcode is placed right after the MUL at 0x101.
            psw() = CY | OV | 0x41;
            a() = static_cast<uint8_t> (x);
            b = static_cast<uint8_t> (y);
            ASSERT_EQ (run ({ 0x84 }), 4);
            // Dividing by zero must leave A and B as they were and set OV, with CY still cleared.
            if (y == 0)
            {
                ASSERT_EQ (a(), x);
                ASSERT_EQ (b, 0);
                ASSERT_EQ (psw(), OV | 0x41);
            }
            else
            {
                ASSERT_EQ (a(), x / y) << x << " / " << y;
                ASSERT_EQ (b, x % y) << x << " / " << y;
                ASSERT_EQ (psw(), 0x41) << x << " / " << y;
            }
        }
}

} // namespace
} // namespace cputest
