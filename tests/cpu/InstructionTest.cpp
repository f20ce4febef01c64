// SPDX-License-Identifier: GPL-3.0-or-later
// Instruction semantics beyond flags: register decoding, the stack, calls
// and jumps, code reads and the bit and logic instructions.
#include "CpuFixture.h"

#include <cstring>
#include <vector>

namespace cputest
{
namespace
{

using Bytes = std::vector<uint8_t>;

// Each register or indirect form must act exactly like its direct-address
// twin aimed at the same RAM cell, for every register, in every bank.
struct RegisterFamily
{
    // Label used in the failure trace.
    const char* name;
    // Opcode for R0 or @R0; adding the register number n gives the opcode for each other register.
    uint8_t firstOpcode; // R0 or @R0 form
    bool indirect;
    // Bytes placed after the register-form opcode; the twin repeats the same values in its own
    // operand order.
    Bytes operands;                 // after the register-form opcode
    // Builds the direct-address instruction that must have the same effect when aimed at the given
    // RAM cell.
    Bytes (*directTwin) (uint8_t cell);
};

// Twins put operands in direct-instruction order: for MOV with two addresses the source byte comes
// first, so a source of 0x31 copies fixed cell 0x31 into d. DJNZ uses the same offset 5 in both
// forms, so a taken jump advances both pcs by equal amounts.
const RegisterFamily registerFamilies[] = {
    { "INC", 0x08, false, {}, [] (uint8_t d) { return Bytes { 0x05, d }; } },
    { "DEC", 0x18, false, {}, [] (uint8_t d) { return Bytes { 0x15, d }; } },
    { "ADD", 0x28, false, {}, [] (uint8_t d) { return Bytes { 0x25, d }; } },
    { "ADDC", 0x38, false, {}, [] (uint8_t d) { return Bytes { 0x35, d }; } },
    { "ORL", 0x48, false, {}, [] (uint8_t d) { return Bytes { 0x45, d }; } },
    { "ANL", 0x58, false, {}, [] (uint8_t d) { return Bytes { 0x55, d }; } },
    { "XRL", 0x68, false, {}, [] (uint8_t d) { return Bytes { 0x65, d }; } },
    { "MOV r,#", 0x78, false, { 0x5C }, [] (uint8_t d) { return Bytes { 0x75, d, 0x5C }; } },
    { "MOV dir,r", 0x88, false, { 0x30 }, [] (uint8_t d) { return Bytes { 0x85, d, 0x30 }; } },
    { "SUBB", 0x98, false, {}, [] (uint8_t d) { return Bytes { 0x95, d }; } },
    { "MOV r,dir", 0xA8, false, { 0x31 }, [] (uint8_t d) { return Bytes { 0x85, 0x31, d }; } },
    { "XCH", 0xC8, false, {}, [] (uint8_t d) { return Bytes { 0xC5, d }; } },
    { "DJNZ", 0xD8, false, { 0x05 }, [] (uint8_t d) { return Bytes { 0xD5, d, 0x05 }; } },
    { "MOV A,r", 0xE8, false, {}, [] (uint8_t d) { return Bytes { 0xE5, d }; } },
    { "MOV r,A", 0xF8, false, {}, [] (uint8_t d) { return Bytes { 0xF5, d }; } },
    { "INC @", 0x06, true, {}, [] (uint8_t d) { return Bytes { 0x05, d }; } },
    { "DEC @", 0x16, true, {}, [] (uint8_t d) { return Bytes { 0x15, d }; } },
    { "ADD @", 0x26, true, {}, [] (uint8_t d) { return Bytes { 0x25, d }; } },
    { "ADDC @", 0x36, true, {}, [] (uint8_t d) { return Bytes { 0x35, d }; } },
    { "ORL @", 0x46, true, {}, [] (uint8_t d) { return Bytes { 0x45, d }; } },
    { "ANL @", 0x56, true, {}, [] (uint8_t d) { return Bytes { 0x55, d }; } },
    { "XRL @", 0x66, true, {}, [] (uint8_t d) { return Bytes { 0x65, d }; } },
    { "MOV @,#", 0x76, true, { 0x5C }, [] (uint8_t d) { return Bytes { 0x75, d, 0x5C }; } },
    { "MOV dir,@", 0x86, true, { 0x30 }, [] (uint8_t d) { return Bytes { 0x85, d, 0x30 }; } },
    { "SUBB @", 0x96, true, {}, [] (uint8_t d) { return Bytes { 0x95, d }; } },
    { "MOV @,dir", 0xA6, true, { 0x31 }, [] (uint8_t d) { return Bytes { 0x85, 0x31, d }; } },
    { "XCH @", 0xC6, true, {}, [] (uint8_t d) { return Bytes { 0xC5, d }; } },
    { "MOV A,@", 0xE6, true, {}, [] (uint8_t d) { return Bytes { 0xE5, d }; } },
    { "MOV @,A", 0xF6, true, {}, [] (uint8_t d) { return Bytes { 0xF5, d }; } },
};

TEST_F (CpuTest, RegisterAndIndirectFormsMatchTheirDirectTwins)
{
    uint32_t seed = 12345;
    // Linear congruential generator with a fixed seed, so every run repeats the same trials; the
    // top byte of the state is returned.
    const auto random = [&seed] { seed = seed * 1664525u + 1013904223u; return static_cast<uint8_t> (seed >> 24); };

    for (const auto& family : registerFamilies)
        for (int n = 0; n < (family.indirect ? 2 : 8); ++n)
            for (int trial = 0; trial < 16; ++trial)
            {
                SCOPED_TRACE (testing::Message() << family.name << " register " << n << " trial " << trial);
                // Each trial starts from reset and then fills all lower RAM with random bytes, so
                // no trial depends on the one before.
                cpu.reset (code.data(), 65536, &bus);
                for (int k = 0; k < 0x80; ++k)
                    cpu.iram[k] = random();
                // Clearing the low three bits leaves a random bank and carry.
                psw() = static_cast<uint8_t> (random() & 0xF8); // any bank and carry
                a() = random();
                const int bank = psw() & 0x18;
                uint8_t cell = static_cast<uint8_t> (bank + n);
                if (family.indirect)
                {
                    // Point Ri at a cell outside every bank and away from the fixed operands.
                    cell = static_cast<uint8_t> (0x40 + (random() & 0x3F));
                    cpu.iram[bank + n] = cell;
                }

                // Copy of the whole core, restored before the twin runs so both forms start from
                // the same state.
                const mcs51::Cpu before = cpu;
                load (0x100, { static_cast<uint8_t> (family.firstOpcode + n) });
                for (size_t k = 0; k < family.operands.size(); ++k)
                    code[0x101 + k] = family.operands[k];
                const Bytes twin = family.directTwin (cell);
                for (size_t k = 0; k < twin.size(); ++k)
                    code[0x200 + k] = twin[k];

                cpu.pc = 0x100;
                cpu.execute (code[0x100]);
                const mcs51::Cpu viaRegister = cpu;

                // The first run also changed code at 0x100 onward, but the twin sits at 0x200 and
                // is not affected.
                cpu = before;
                cpu.pc = 0x200;
                cpu.execute (code[0x200]);

                EXPECT_EQ (0, std::memcmp (viaRegister.iram, cpu.iram, sizeof (cpu.iram)));
                EXPECT_EQ (0, std::memcmp (viaRegister.sfr, cpu.sfr, sizeof (cpu.sfr)));
                // Each side subtracts its start address and instruction length, leaving only a
                // jump displacement; without a jump both sides are zero.
                EXPECT_EQ (viaRegister.pc - 0x100 - 1 - family.operands.size(), cpu.pc - 0x200 - twin.size());
            }
}

TEST_F (CpuTest, CjneComparesEveryFormAndSetsCarryWhenBelow)
{
    struct Pair { uint8_t first, second; bool jumps, carry; };
    // CY means the first value is below the second, unsigned: 0x00 against 0xFF sets it, and 0xFF
    // against 0x00 clears it.
    const Pair pairs[] = { { 5, 5, false, false }, { 4, 5, true, true }, { 6, 5, true, false },
                           { 0x00, 0xFF, true, true }, { 0xFF, 0x00, true, false } };
    for (const auto& p : pairs)
        for (int form = 0; form < 4 + 8 + 2; ++form)
        {
            SCOPED_TRACE (testing::Message() << int (p.first) << " vs " << int (p.second) << " form " << form);
            // Carry is preset to the opposite of its expected value, so CJNE must write it in
            // every case.
            psw() = p.carry ? 0 : 0x80; // the opposite, to see it change
            cpu.pc = 0x100;
            if (form == 0)
            {
                a() = p.first;
                // Each form is three bytes with offset 0x20, so a taken jump lands at 0x103 plus
                // 0x20, which is 0x123.
                run ({ 0xB4, p.second, 0x20 });
            }
            else if (form == 1)
            {
                a() = p.first;
                cpu.iram[0x55] = p.second;
                run ({ 0xB5, 0x55, 0x20 });
            }
            else if (form < 4)
            {
                // A port operand is an input read: latch AND lines, whichever holds the value
                a() = p.first;
                // Form 2 keeps the latch all ones and puts the value on the pins; form 3 does the
                // reverse. The AND yields p.second in both cases.
                sfr (0x90) = form == 2 ? 0xFF : p.second;
                bus.pins[1] = form == 2 ? p.second : 0xFF;
                run ({ 0xB5, 0x90, 0x20 });
                // Latch and pins go back to all ones, so the next iteration starts clean.
                sfr (0x90) = 0xFF;
                bus.pins[1] = 0xFF;
            }
            else if (form < 12)
            {
                reg (form - 4) = p.first;
                run ({ static_cast<uint8_t> (0xB8 + form - 4), p.second, 0x20 });
            }
            else
            {
                // The indirect forms point R0 or R1 at cell 0x60.
                reg (form - 12) = 0x60;
                cpu.iram[0x60] = p.first;
                run ({ static_cast<uint8_t> (0xB6 + form - 12), p.second, 0x20 });
            }
            EXPECT_EQ (cpu.pc, p.jumps ? 0x123 : 0x103);
            EXPECT_EQ (carry(), p.carry);
        }
}

TEST_F (CpuTest, DjnzWrapsFromZeroAndLeavesFlagsAlone)
{
    struct Case { uint8_t count; uint8_t after; bool jumps; };
    // A count of 0 wraps to 0xFF and is non-zero, so it jumps; only 1 falls through.
    const Case cases[] = { { 0, 0xFF, true }, { 1, 0, false }, { 2, 1, true } };
    for (const auto& c : cases)
    {
        // CY, AC and OV set, and DJNZ must leave them all unchanged.
        psw() = 0xC4;
        reg (2) = c.count;
        cpu.pc = 0x100;
        // Offset 0xFE is -2, taking pc from 0x102 back to 0x100.
        EXPECT_EQ (run ({ 0xDA, 0xFE }), 2); // DJNZ R2,$
        EXPECT_EQ (reg (2), c.after);
        EXPECT_EQ (cpu.pc, c.jumps ? 0x100 : 0x102);
        EXPECT_EQ (psw(), 0xC4);

        cpu.iram[0x70] = c.count;
        cpu.pc = 0x100;
        // The direct form is three bytes, so -3 loops back to 0x100.
        run ({ 0xD5, 0x70, 0xFD }); // DJNZ 0x70,$
        EXPECT_EQ (cpu.iram[0x70], c.after);
        EXPECT_EQ (cpu.pc, c.jumps ? 0x100 : 0x103);
    }
}

TEST_F (CpuTest, ConditionalJumpsTestTheirCondition)
{
    struct Case { const char* what; Bytes bytes; uint8_t acc; uint8_t pswValue; bool jumps; };
    // 0x20.3 is bit 0x03; RAM byte 0x20 holds 0x08 throughout.
    const Case cases[] = {
        { "JZ taken", { 0x60, 0x10 }, 0, 0, true },   { "JZ not", { 0x60, 0x10 }, 1, 0, false },
        { "JNZ taken", { 0x70, 0x10 }, 1, 0, true },  { "JNZ not", { 0x70, 0x10 }, 0, 0, false },
        { "JC taken", { 0x40, 0x10 }, 0, 0x80, true }, { "JC not", { 0x40, 0x10 }, 0, 0x7F, false },
        { "JNC taken", { 0x50, 0x10 }, 0, 0x7F, true }, { "JNC not", { 0x50, 0x10 }, 0, 0x80, false },
        { "JB taken", { 0x20, 0x03, 0x10 }, 0, 0, true }, { "JB not", { 0x20, 0x04, 0x10 }, 0, 0, false },
        { "JNB taken", { 0x30, 0x04, 0x10 }, 0, 0, true }, { "JNB not", { 0x30, 0x03, 0x10 }, 0, 0, false },
        { "JB on ACC.7", { 0x20, 0xE7, 0x10 }, 0x80, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // RAM byte 0x20 holding 0x08 sets bit 0x03 and clears bit 0x04.
        cpu.iram[0x20] = 0x08;
        a() = c.acc;
        // 0x7F sets every PSW bit except CY, so JC and JNC are shown to test CY alone.
        psw() = c.pswValue;
        cpu.pc = 0x100;
        for (size_t k = 0; k < c.bytes.size(); ++k)
            code[0x100 + k] = c.bytes[k];
        EXPECT_EQ (cpu.execute (code[0x100]), 2);
        const uint16_t next = static_cast<uint16_t> (0x100 + c.bytes.size());
        // Every case uses offset 0x10, counted from the address after the instruction.
        EXPECT_EQ (cpu.pc, c.jumps ? next + 0x10 : next);
    }
}

TEST_F (CpuTest, JumpTargetsWrapAndKeepThePageOfTheNextInstruction)
{
    struct Case { const char* what; uint16_t at; Bytes bytes; uint8_t acc; uint16_t dptr; uint16_t target; };
    // SJMP at 0 with -4: next pc 2 minus 4 wraps to 0xFFFE. At 0xFFF0, next pc 0xFFF2 plus 0x7F
    // wraps to 0x0071. AJMP keeps the top five bits of the next pc and takes address bits 10 to 8
    // from the opcode: at 0x07FE the next pc is 0x0800, and opcode 0x21 with 0x23 gives 0x0923.
    // JMP @A+DPTR: 0xFFF8 plus 0x10 wraps to 0x0008.
    const Case cases[] = {
        { "SJMP backwards over 0", 0x0000, { 0x80, 0xFC }, 0, 0, 0xFFFE },
        { "SJMP forwards over 0xFFFF", 0xFFF0, { 0x80, 0x7F }, 0, 0, 0x0071 },
        { "SJMP $", 0x1000, { 0x80, 0xFE }, 0, 0, 0x1000 },
        { "AJMP at the end of a page", 0x07FE, { 0x21, 0x23 }, 0, 0, 0x0923 },
        { "AJMP top bits", 0x3456, { 0xE1, 0x99 }, 0, 0, 0x3799 },
        { "LJMP", 0x0100, { 0x02, 0xAB, 0xCD }, 0, 0, 0xABCD },
        { "JMP @A+DPTR wraps", 0x0100, { 0x73 }, 0x10, 0xFFF8, 0x0008 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        a() = c.acc;
        sfr (0x82) = static_cast<uint8_t> (c.dptr);
        sfr (0x83) = static_cast<uint8_t> (c.dptr >> 8);
        for (size_t k = 0; k < c.bytes.size(); ++k)
            code[static_cast<uint16_t> (c.at + k)] = c.bytes[k];
        cpu.pc = c.at;
        EXPECT_EQ (cpu.execute (code[c.at]), 2);
        EXPECT_EQ (cpu.pc, c.target);
    }
}

TEST_F (CpuTest, CallsPushTheReturnAddressLowByteFirstAndReturnsPopIt)
{
    // LCALL at 0xFFFD returns to 0x0000; SP wraps through 0xFF to 0x00.
    sfr (0x81) = 0xFE;
    // Both slots are preset to 0xAA, so the zero return bytes show that they were written.
    cpu.iram[0xFF] = cpu.iram[0x00] = 0xAA;
    cpu.pc = 0xFFFD;
    load (0xFFFD, { 0x12, 0x20, 0x00 });
    EXPECT_EQ (cpu.execute (0x12), 2);
    EXPECT_EQ (cpu.pc, 0x2000);
    EXPECT_EQ (sfr (0x81), 0x00);
    EXPECT_EQ (cpu.iram[0xFF], 0x00);
    EXPECT_EQ (cpu.iram[0x00], 0x00);

    // ACALL from 0x07FE lands in the next page and pushes 0x0800.
    sfr (0x81) = 0x30;
    cpu.pc = 0x07FE;
    // The next pc is 0x0800 in the next page, and opcode 0x51 supplies address bits 10 to 8,
    // giving 0x0A10.
    run ({ 0x51, 0x10 }); // ACALL 0x0A10
    EXPECT_EQ (cpu.pc, 0x0A10);
    // Low byte 0x00 goes to 0x31 and high byte 0x08 to 0x32, so SP ends at 0x32.
    EXPECT_EQ (cpu.iram[0x31], 0x00);
    EXPECT_EQ (cpu.iram[0x32], 0x08);
    EXPECT_EQ (sfr (0x81), 0x32);

    EXPECT_EQ (run ({ 0x22 }), 2); // RET
    EXPECT_EQ (cpu.pc, 0x0800);
    EXPECT_EQ (sfr (0x81), 0x30);
}

TEST_F (CpuTest, RetiClosesTheHighestLevelInService)
{
    struct Case { uint8_t before, after; };
    // inService acts as a set of levels, and RETI clears the highest bit set: 3 becomes 1, 2 and 1
    // become 0, and 0 stays 0.
    const Case cases[] = { { 3, 1 }, { 2, 0 }, { 1, 0 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        cpu.inService = c.before;
        // The high byte is popped from 0x09 first, then the low byte from 0x08, giving pc 0x1234
        // and SP 0x07.
        sfr (0x81) = 0x09;
        cpu.iram[0x08] = 0x34;
        cpu.iram[0x09] = 0x12;
        cpu.pc = 0x100;
        EXPECT_EQ (run ({ 0x32 }), 2);
        EXPECT_EQ (cpu.pc, 0x1234);
        EXPECT_EQ (sfr (0x81), 0x07);
        EXPECT_EQ (cpu.inService, c.after);
    }
}

TEST_F (CpuTest, StackWrapsInRamAndPushPopSpUseTheOldAndPoppedValues)
{
    sfr (0x81) = 0xFF;
    a() = 0x66;
    cpu.pc = 0x100;
    // SP is incremented before the write, so 0xFF wraps to 0x00.
    run ({ 0xC0, 0xE0 }); // PUSH ACC at SP 0xFF writes RAM 0x00
    EXPECT_EQ (cpu.iram[0x00], 0x66);
    EXPECT_EQ (sfr (0x81), 0x00);

    sfr (0x81) = 0x7F;
    // SP 0x80 is reached as an indirect address, so the byte lands in upper RAM and the SFR at
    // 0x80 keeps its value.
    run ({ 0xC0, 0xE0 }); // reaches upper RAM, not P0
    EXPECT_EQ (cpu.iram[0x80], 0x66);
    EXPECT_EQ (sfr (0x80), 0xFF);

    sfr (0x81) = 0x30;
    // The value pushed is SP before its increment.
    run ({ 0xC0, 0x81 }); // PUSH SP
    EXPECT_EQ (cpu.iram[0x31], 0x30);
    EXPECT_EQ (sfr (0x81), 0x31);

    cpu.iram[0x40] = 0x55;
    sfr (0x81) = 0x40;
    // The popped byte replaces SP, and the decrement after the read is lost.
    run ({ 0xD0, 0x81 }); // POP SP
    EXPECT_EQ (sfr (0x81), 0x55);

    cpu.iram[0x55] = 0x0F;
    bus.portWrites.clear();
    // POP to a port SFR writes the latch and also reports the store to the bus.
    run ({ 0xD0, 0xA0 }); // POP P2 goes to the bus
    EXPECT_EQ (sfr (0xA0), 0x0F);
    EXPECT_EQ (sfr (0x81), 0x54);
    EXPECT_EQ (bus.portWrites, (std::vector<std::pair<int, uint8_t>> { { 2, 0x0F } }));
}

TEST_F (CpuTest, CodeReadsRelativeToPcAndDptrWrap)
{
    load (0x200, { 0x83, 0x11, 0x22 }); // MOVC A,@A+PC then two data bytes
    // @A+PC uses the address after the one-byte MOVC, 0x201, so offsets 0 and 1 read the two data
    // bytes.
    for (uint8_t offset : { 0, 1 })
    {
        a() = offset;
        cpu.pc = 0x200;
        EXPECT_EQ (cpu.execute (0x83), 2);
        EXPECT_EQ (a(), offset == 0 ? 0x11 : 0x22);
        EXPECT_EQ (cpu.pc, 0x201);
    }
    code[0x0001] = 0x77;
    sfr (0x82) = 0xFF;
    sfr (0x83) = 0xFF;
    a() = 2;
    cpu.pc = 0x300;
    // Code address 0x0001 was set to 0x77 above, so the wrapped read returns it.
    EXPECT_EQ (run ({ 0x93 }), 2); // MOVC A,@A+DPTR: 0xFFFF + 2 wraps to 0x0001
    EXPECT_EQ (a(), 0x77);

    EXPECT_EQ (run ({ 0xA3 }), 2); // INC DPTR wraps
    EXPECT_EQ (sfr (0x82), 0x00);
    EXPECT_EQ (sfr (0x83), 0x00);

    run ({ 0x90, 0x12, 0x34 }); // MOV DPTR,#0x1234: high byte first
    EXPECT_EQ (sfr (0x83), 0x12);
    EXPECT_EQ (sfr (0x82), 0x34);
}

TEST_F (CpuTest, ReservedOpcodeChangesNothingButPc)
{
    cpu.pc = 0x100;
    a() = 0x12;
    psw() = 0xFF;
    const mcs51::Cpu before = cpu;
    // 0xA5 must take one cycle, advance pc by one and change nothing else, with no port store.
    EXPECT_EQ (run ({ 0xA5 }), 1);
    EXPECT_EQ (cpu.pc, 0x101);
    EXPECT_EQ (0, std::memcmp (before.iram, cpu.iram, sizeof (cpu.iram)));
    EXPECT_EQ (0, std::memcmp (before.sfr, cpu.sfr, sizeof (cpu.sfr)));
    EXPECT_TRUE (bus.portWrites.empty());
}

TEST_F (CpuTest, AccumulatorOperations)
{
    struct Case { const char* what; uint8_t opcode; uint8_t acc; bool carryIn; uint8_t result; bool carryOut; };
    const Case cases[] = {
        { "RL", 0x23, 0x81, false, 0x03, false },  { "RR", 0x03, 0x81, true, 0xC0, true },
        { "RLC", 0x33, 0x81, false, 0x02, true },  { "RLC carry in", 0x33, 0x01, true, 0x03, false },
        { "RRC", 0x13, 0x81, false, 0x40, true },  { "RRC carry in", 0x13, 0x80, true, 0xC0, false },
        { "SWAP", 0xC4, 0x3C, false, 0xC3, false }, { "CPL", 0xF4, 0x3C, true, 0xC3, true },
        { "CLR", 0xE4, 0x3C, false, 0x00, false },  { "INC wraps", 0x04, 0xFF, false, 0x00, false },
        { "DEC wraps", 0x14, 0x00, true, 0xFF, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        a() = c.acc;
        // AC and OV are preset and must stay set; only CY may change.
        psw() = static_cast<uint8_t> ((c.carryIn ? 0x80 : 0) | 0x44);
        cpu.pc = 0x100;
        EXPECT_EQ (run ({ c.opcode }), 1);
        EXPECT_EQ (a(), c.result);
        EXPECT_EQ (carry(), c.carryOut);
        EXPECT_EQ (psw() & 0x7F, 0x44);
    }
}

TEST_F (CpuTest, ExchangesAndDirectToDirectMove)
{
    a() = 0x12;
    reg (1) = 0x50;
    cpu.iram[0x50] = 0x34;
    cpu.pc = 0x100;
    run ({ 0xD7 }); // XCHD A,@R1
    // XCHD swaps only the low digits: A 0x12 and RAM 0x34 become A 0x14 and RAM 0x32.
    EXPECT_EQ (a(), 0x14);
    EXPECT_EQ (cpu.iram[0x50], 0x32);

    cpu.iram[0x41] = 0x9A;
    run ({ 0x85, 0x41, 0x42 }); // MOV 0x42,0x41: source first
    EXPECT_EQ (cpu.iram[0x42], 0x9A);

    bus.pins[1] = 0x0F;
    // The source is read from the pins, so 0x0F reaches RAM.
    run ({ 0x85, 0x90, 0x43 }); // the source is an input read of P1
    EXPECT_EQ (cpu.iram[0x43], 0x0F);

    // Loads A with 0x5A, the value XCH must then put into the P1 latch.
    run ({ 0x74, 0x5A });
    run ({ 0xC5, 0x90 }); // XCH A,P1: A gets the lines, the latch gets A
    EXPECT_EQ (a(), 0x0F);
    EXPECT_EQ (sfr (0x90), 0x5A);
}

TEST_F (CpuTest, CarryBitOperations)
{
    struct Case { const char* what; uint8_t opcode; bool carryIn; bool bit; bool carryOut; int cycles; };
    const Case cases[] = {
        { "ANL C,bit 1&0", 0x82, true, false, false, 2 },  { "ANL C,bit 1&1", 0x82, true, true, true, 2 },
        { "ANL C,/bit 1&~1", 0xB0, true, true, false, 2 }, { "ANL C,/bit 1&~0", 0xB0, true, false, true, 2 },
        { "ORL C,bit 0|1", 0x72, false, true, true, 2 },   { "ORL C,bit 0|0", 0x72, false, false, false, 2 },
        { "ORL C,/bit 0|~0", 0xA0, false, false, true, 2 }, { "ORL C,/bit 0|~1", 0xA0, false, true, false, 2 },
        { "MOV C,bit 1", 0xA2, false, true, true, 1 },      { "MOV C,bit 0", 0xA2, true, false, false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Bit address 0x7E is bit 6 of RAM byte 0x2F. The loop afterward checks that the source
        // bit is never written.
        cpu.iram[0x2F] = c.bit ? 0x40 : 0x00; // bit 0x7E
        psw() = c.carryIn ? 0x80 : 0;
        cpu.pc = 0x100;
        // The ANL and ORL forms take two cycles, and MOV C,bit takes one.
        EXPECT_EQ (run ({ c.opcode, 0x7E }), c.cycles);
        EXPECT_EQ (carry(), c.carryOut);
        EXPECT_EQ (cpu.iram[0x2F], c.bit ? 0x40 : 0x00);
    }
    psw() = 0x80;
    cpu.pc = 0x100;
    // With CY set, the bit is set; CPL C then clears CY, CPL bit clears the bit again, 0xD3 sets
    // CY and 0xC3 clears it.
    run ({ 0x92, 0x7E }); // MOV bit,C
    run ({ 0xB3 });       // CPL C
    EXPECT_EQ (cpu.iram[0x2F], 0x40);
    EXPECT_FALSE (carry());
    run ({ 0xB2, 0x7E }); // CPL bit
    EXPECT_EQ (cpu.iram[0x2F], 0x00);
    run ({ 0xD3 });
    EXPECT_TRUE (carry());
    run ({ 0xC3 });
    EXPECT_FALSE (carry());
}

} // namespace
} // namespace cputest
