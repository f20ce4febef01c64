// SPDX-License-Identifier: GPL-3.0-or-later
// Lengths and machine cycles of all 256 opcodes, transcribed from the
// published MCS-51 opcode map (row = high nibble, column = low nibble).
#include "CpuFixture.h"

namespace cputest
{
namespace
{

constexpr uint8_t publishedLength[16][16] = {
    //0 1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    { 1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 0x: NOP AJMP LJMP RR INC
    { 3, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 1x: JBC ACALL LCALL RRC DEC
    { 3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 2x: JB AJMP RET RL ADD
    { 3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 3x: JNB ACALL RETI RLC ADDC
    { 2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 4x: JC AJMP ORL
    { 2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 5x: JNC ACALL ANL
    { 2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 6x: JZ AJMP XRL
    { 2, 2, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // 7x: JNZ ACALL ORL C JMP MOV
    { 2, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // 8x: SJMP AJMP ANL C MOVC DIV MOV
    { 3, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 9x: MOV DPTR ACALL MOV bit MOVC SUBB
    { 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // Ax: ORL C AJMP MOV C INC DPTR MUL - MOV
    { 2, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3 }, // Bx: ANL C ACALL CPL CJNE
    { 2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Cx: PUSH AJMP CLR SWAP XCH
    { 2, 2, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2 }, // Dx: POP ACALL SETB DA DJNZ XCHD
    { 1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Ex: MOVX AJMP CLR A MOV A
    { 1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Fx: MOVX ACALL CPL A MOV
};

constexpr uint8_t publishedCycles[16][16] = {
    //0 1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    { 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 0x
    { 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 1x
    { 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 2x
    { 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 3x
    { 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 4x
    { 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 5x
    { 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 6x
    { 2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 7x
    { 2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // 8x
    { 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // 9x
    { 2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // Ax
    { 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, // Bx
    { 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Cx
    { 2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2 }, // Dx
    { 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Ex
    { 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Fx
};

// Opcodes that load pc from an absolute target, so pc does not show the length.
bool setsAbsoluteTarget (int op)
{
    return (op & 0x1F) == 0x01 || (op & 0x1F) == 0x11 // AJMP, ACALL
           || op == 0x02 || op == 0x12 || op == 0x22 || op == 0x32 || op == 0x73;
}

// Every operand byte is 0, so every relative jump, taken or not, lands on
// the next instruction and pc shows the length for all but absolute jumps.
TEST_F (CpuTest, EveryOpcodeHasThePublishedLengthAndCycles)
{
    constexpr uint16_t at = 0x1234;
    for (int op = 0; op < 256; ++op)
    {
        SCOPED_TRACE (testing::Message() << "opcode 0x" << std::hex << op);
        cpu.reset (code.data(), static_cast<uint32_t> (code.size()), &bus);
        code[at] = static_cast<uint8_t> (op);
        cpu.pc = at;
        const int cycles = cpu.execute (static_cast<uint8_t> (op));
        EXPECT_EQ (cycles, publishedCycles[op >> 4][op & 15]);
        if (! setsAbsoluteTarget (op))
        {
            EXPECT_EQ (cpu.pc, at + publishedLength[op >> 4][op & 15]);
        }
    }
}

} // namespace
} // namespace cputest
