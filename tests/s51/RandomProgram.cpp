// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomProgram.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

// What the streams leave out, and why (each is a place where s51 differs from
// a real part or from our core, or where a random operand would make the
// program itself ill-formed):
// - PSW is never read as a byte (PUSH PSW, XCH, INC ...), except into A
//   followed at once by ANL A,#0xFE: s51 computes the parity bit, ours is a
//   stored bit; PSW bit 0 is never a bit operand for the same reason. Byte
//   writes and ORL/ANL/XRL on PSW are fine: the comparison masks bit 0.
// - RS0/RS1 are never bit operands: s51 does not switch banks on SETB/CLR of
//   them. MOV PSW,#data does switch banks in both and is generated.
// - SP is never a destination and PUSH SP is not generated: s51 pushes the
//   incremented SP, we push the old value; the stack must also stay sane for
//   the calls.
// - P3, TCON, IE, IP, SCON, SBUF and PCON are never operands: no interrupts,
//   serial transfers or idle modes in a random stream (timers are stopped, so
//   TLx, THx and TMOD are plain bytes here and are used).
// - CPL and JBC never take a port bit: they read the pins there.
// - MOVC A,@A+DPTR always follows a MOV DPTR,#data at or below 0xFF00: s51
//   does not wrap A+DPTR past 0xFFFF.
// - Subroutines only compute on A, B, C and read registers, so nothing can
//   overwrite the return address wherever SP has drifted.

namespace s51test
{

namespace
{

constexpr uint16_t origin = 0x0100;

class Rng
{
public:
    explicit Rng (uint32_t seed) : state (seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next()
    {
        // xorshift32: the same sequence on every platform and library.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below (uint32_t n) { return next() % n; }
    uint8_t byte() { return (uint8_t) next(); }

private:
    uint32_t state;
};

enum class Fix { none, rel, abs16, page11 };

struct Item
{
    std::vector<uint8_t> bytes;
    std::string text;
    int target = -1;     // item index the fix refers to
    Fix fix = Fix::none;
    int fixAt = 0;       // byte index of the fixed field
    int adjust = 0;      // abs16: stored value is target address minus this
    bool landing = true; // may a branch land here
    uint16_t address = 0;
};

const uint8_t sfrReads[] = { 0xE0, 0xF0, 0x82, 0x83, 0x81, 0x80, 0x90, 0xA0, 0x8A, 0x8C, 0x8B, 0x8D, 0x89 };
const uint8_t sfrWrites[] = { 0xE0, 0xF0, 0x82, 0x83, 0x80, 0x90, 0xA0, 0x8A, 0x8C, 0x8B, 0x8D, 0x89 };

class Generator
{
public:
    explicit Generator (uint32_t seed) : rng (seed) {}

    std::vector<Item> items;
    Rng rng;

    uint8_t directRead() { return rng.below (10) < 7 ? (uint8_t) rng.below (0x80) : sfrReads[rng.below (sizeof sfrReads)]; }
    uint8_t directRmw() { return rng.below (10) < 7 ? (uint8_t) rng.below (0x80) : sfrWrites[rng.below (sizeof sfrWrites)]; }
    uint8_t directStore() { return rng.below (20) == 0 ? (uint8_t) 0xD0 : directRmw(); }

    uint8_t bitOperand (bool ports)
    {
        if (rng.below (10) < 6) return (uint8_t) rng.below (0x80);
        static const uint8_t pswBits[] = { 0xD1, 0xD2, 0xD5, 0xD6, 0xD7 };
        switch (rng.below (ports ? 4 : 3))
        {
            case 0: return (uint8_t) (0xE0 + rng.below (8));
            case 1: return (uint8_t) (0xF0 + rng.below (8));
            case 2: return pswBits[rng.below (5)];
            default: return (uint8_t) (0x80 + 0x10 * rng.below (3) + rng.below (8));
        }
    }

    Item& emit (std::initializer_list<uint8_t> bytes, const char* format, ...)
    {
        Item item;
        item.bytes = bytes;
        char text[48];
        va_list args;
        va_start (args, format);
        std::vsnprintf (text, sizeof text, format, args);
        va_end (args);
        item.text = text;
        items.push_back (item);
        return items.back();
    }

    // A forward target a few instructions ahead, resolved at layout.
    int forward (int index) { return index + 1 + (int) rng.below (5); }

    void emitBranch (std::initializer_list<uint8_t> bytes, const char* name, int bodyEnd)
    {
        const int self = (int) items.size();
        Item& item = emit (bytes, "%s", name);
        item.target = std::min (forward (self), bodyEnd);
        item.fix = Fix::rel;
        item.fixAt = (int) item.bytes.size() - 1;
    }

    // Computation on A, B and C only, reading registers at most.
    void emitAluOnly()
    {
        const uint8_t n = (uint8_t) rng.below (8), i = (uint8_t) rng.below (2), d = rng.byte();
        switch (rng.below (18))
        {
            case 0: emit ({ 0x24, d }, "ADD A,#%02x", d); break;
            case 1: emit ({ (uint8_t) (0x28 + n) }, "ADD A,R%d", n); break;
            case 2: emit ({ (uint8_t) (0x36 + i) }, "ADDC A,@R%d", i); break;
            case 3: emit ({ 0x94, d }, "SUBB A,#%02x", d); break;
            case 4: emit ({ (uint8_t) (0x98 + n) }, "SUBB A,R%d", n); break;
            case 5: emit ({ 0xD4 }, "DA A"); break;
            case 6: emit ({ 0xA4 }, "MUL AB"); break;
            case 7: emit ({ 0x84 }, "DIV AB"); break;
            case 8: emit ({ 0x33 }, "RLC A"); break;
            case 9: emit ({ 0x13 }, "RRC A"); break;
            case 10: emit ({ 0xC4 }, "SWAP A"); break;
            case 11: emit ({ 0xB3 }, "CPL C"); break;
            case 12: emit ({ (uint8_t) (0xE8 + n) }, "MOV A,R%d", n); break;
            case 13: emit ({ (uint8_t) (0x66 + i) }, "XRL A,@R%d", i); break;
            case 14: emit ({ 0x54, d }, "ANL A,#%02x", d); break;
            case 15: emit ({ 0xF4 }, "CPL A"); break;
            case 16: emit ({ 0x04 }, "INC A"); break;
            default: emit ({ 0xD3 }, "SETB C"); break;
        }
    }

    void emitRandom (int bodyEnd, int firstSub, int subs)
    {
        const int self = (int) items.size();
        const uint8_t n = (uint8_t) rng.below (8), i = (uint8_t) rng.below (2), d = rng.byte();
        switch (rng.below (68))
        {
            // data transfer
            case 0: emit ({ 0x74, d }, "MOV A,#%02x", d); break;
            case 1: { const uint8_t a = directRead(); emit ({ 0xE5, a }, "MOV A,%02x", a); break; }
            case 2: emit ({ (uint8_t) (0xE6 + i) }, "MOV A,@R%d", i); break;
            case 3: emit ({ (uint8_t) (0xE8 + n) }, "MOV A,R%d", n); break;
            case 4: { const uint8_t a = directStore(); emit ({ 0xF5, a }, "MOV %02x,A", a); break; }
            case 5: emit ({ (uint8_t) (0xF6 + i) }, "MOV @R%d,A", i); break;
            case 6: emit ({ (uint8_t) (0xF8 + n) }, "MOV R%d,A", n); break;
            case 7: { const uint8_t a = directStore(); emit ({ 0x75, a, d }, "MOV %02x,#%02x", a, d); break; }
            case 8: emit ({ (uint8_t) (0x76 + i), d }, "MOV @R%d,#%02x", i, d); break;
            case 9: emit ({ (uint8_t) (0x78 + n), d }, "MOV R%d,#%02x", n, d); break;
            case 10: { const uint8_t s = directRead(), t = directStore(); emit ({ 0x85, s, t }, "MOV %02x,%02x", t, s); break; }
            case 11: { const uint8_t a = directStore(); emit ({ (uint8_t) (0x86 + i), a }, "MOV %02x,@R%d", a, i); break; }
            case 12: { const uint8_t a = directStore(); emit ({ (uint8_t) (0x88 + n), a }, "MOV %02x,R%d", a, n); break; }
            case 13: { const uint8_t a = directRead(); emit ({ (uint8_t) (0xA6 + i), a }, "MOV @R%d,%02x", i, a); break; }
            case 14: { const uint8_t a = directRead(); emit ({ (uint8_t) (0xA8 + n), a }, "MOV R%d,%02x", n, a); break; }
            case 15: emit ({ 0x90, rng.byte(), d }, "MOV DPTR,#...%02x", d); break;
            case 16:
            {
                const uint8_t hi = (uint8_t) rng.below (0xFF);
                emit ({ 0x90, hi, d }, "MOV DPTR,#%02x%02x", hi, d);
                emit ({ 0x93 }, "MOVC A,@A+DPTR").landing = false;
                break;
            }
            case 17: emit ({ 0x83 }, "MOVC A,@A+PC"); break;
            case 18: emit ({ 0xE0 }, "MOVX A,@DPTR"); break;
            case 19: emit ({ 0xF0 }, "MOVX @DPTR,A"); break;
            case 20: emit ({ (uint8_t) (0xE2 + i) }, "MOVX A,@R%d", i); break;
            case 21: emit ({ (uint8_t) (0xF2 + i) }, "MOVX @R%d,A", i); break;
            case 22:
            {
                uint8_t a = directRead();
                if (a == 0x81) a = 0xE0;   // PUSH SP: see the note at the top
                emit ({ 0xC0, a }, "PUSH %02x", a);
                break;
            }
            case 23: { const uint8_t a = directStore(); emit ({ 0xD0, a }, "POP %02x", a); break; }
            case 24: { const uint8_t a = directRmw(); emit ({ 0xC5, a }, "XCH A,%02x", a); break; }
            case 25: emit ({ (uint8_t) (0xC6 + i) }, "XCH A,@R%d", i); break;
            case 26: emit ({ (uint8_t) (0xC8 + n) }, "XCH A,R%d", n); break;
            case 27: emit ({ (uint8_t) (0xD6 + i) }, "XCHD A,@R%d", i); break;
            // arithmetic: ADD 0x20, ADDC 0x30, SUBB 0x90, in the four forms
            case 28: case 29: case 30:
            {
                static const uint8_t bases[] = { 0x20, 0x30, 0x90 };
                static const char* names[] = { "ADD", "ADDC", "SUBB" };
                const int k = (int) rng.below (3);
                const uint8_t base = bases[k];
                switch (rng.below (4))
                {
                    case 0: emit ({ (uint8_t) (base + 4), d }, "%s A,#%02x", names[k], d); break;
                    case 1: { const uint8_t a = directRead(); emit ({ (uint8_t) (base + 5), a }, "%s A,%02x", names[k], a); break; }
                    case 2: emit ({ (uint8_t) (base + 6 + i) }, "%s A,@R%d", names[k], i); break;
                    default: emit ({ (uint8_t) (base + 8 + n) }, "%s A,R%d", names[k], n); break;
                }
                break;
            }
            case 31:
            {
                const uint8_t base = rng.below (2) ? 0x00 : 0x10;   // INC / DEC
                const char* name = base ? "DEC" : "INC";
                switch (rng.below (4))
                {
                    case 0: emit ({ (uint8_t) (base + 4) }, "%s A", name); break;
                    case 1: { const uint8_t a = directRmw(); emit ({ (uint8_t) (base + 5), a }, "%s %02x", name, a); break; }
                    case 2: emit ({ (uint8_t) (base + 6 + i) }, "%s @R%d", name, i); break;
                    default: emit ({ (uint8_t) (base + 8 + n) }, "%s R%d", name, n); break;
                }
                break;
            }
            case 32: emit ({ 0xA3 }, "INC DPTR"); break;
            case 33: emit ({ 0xA4 }, "MUL AB"); break;
            case 34: emit ({ 0x84 }, "DIV AB"); break;
            case 35: emit ({ 0xD4 }, "DA A"); break;
            // logic: ORL 0x40, ANL 0x50, XRL 0x60, in all six forms
            case 36: case 37: case 38:
            {
                static const uint8_t bases[] = { 0x40, 0x50, 0x60 };
                static const char* names[] = { "ORL", "ANL", "XRL" };
                const int k = (int) rng.below (3);
                const uint8_t base = bases[k];
                switch (rng.below (6))
                {
                    case 0: { const uint8_t a = directStore(); emit ({ (uint8_t) (base + 2), a }, "%s %02x,A", names[k], a); break; }
                    case 1: { const uint8_t a = directStore(); emit ({ (uint8_t) (base + 3), a, d }, "%s %02x,#%02x", names[k], a, d); break; }
                    case 2: emit ({ (uint8_t) (base + 4), d }, "%s A,#%02x", names[k], d); break;
                    case 3: { const uint8_t a = directRead(); emit ({ (uint8_t) (base + 5), a }, "%s A,%02x", names[k], a); break; }
                    case 4: emit ({ (uint8_t) (base + 6 + i) }, "%s A,@R%d", names[k], i); break;
                    default: emit ({ (uint8_t) (base + 8 + n) }, "%s A,R%d", names[k], n); break;
                }
                break;
            }
            case 39:
            {
                static const uint8_t ops[] = { 0xE4, 0xF4, 0x23, 0x33, 0x03, 0x13, 0xC4, 0x00, 0xA5 };
                static const char* names[] = { "CLR A", "CPL A", "RL A", "RLC A", "RR A", "RRC A", "SWAP A", "NOP", "(A5)" };
                const int k = (int) rng.below (9);
                emit ({ ops[k] }, "%s", names[k]);
                break;
            }
            // bits
            case 40: emit ({ 0xC3 }, "CLR C"); break;
            case 41: emit ({ 0xD3 }, "SETB C"); break;
            case 42: emit ({ 0xB3 }, "CPL C"); break;
            case 43: { const uint8_t b = bitOperand (true); emit ({ 0xC2, b }, "CLR %02x", b); break; }
            case 44: { const uint8_t b = bitOperand (true); emit ({ 0xD2, b }, "SETB %02x", b); break; }
            case 45: { const uint8_t b = bitOperand (false); emit ({ 0xB2, b }, "CPL %02x", b); break; }
            case 46:
            {
                static const uint8_t ops[] = { 0x82, 0xB0, 0x72, 0xA0, 0xA2 };
                static const char* names[] = { "ANL C,", "ANL C,/", "ORL C,", "ORL C,/", "MOV C," };
                const int k = (int) rng.below (5);
                const uint8_t b = bitOperand (true);
                emit ({ ops[k], b }, "%s%02x", names[k], b);
                break;
            }
            case 47: { const uint8_t b = bitOperand (true); emit ({ 0x92, b }, "MOV %02x,C", b); break; }
            // branches, all forward
            case 48: emitBranch ({ 0x60, 0 }, "JZ", bodyEnd); break;
            case 49: emitBranch ({ 0x70, 0 }, "JNZ", bodyEnd); break;
            case 50: emitBranch ({ 0x40, 0 }, "JC", bodyEnd); break;
            case 51: emitBranch ({ 0x50, 0 }, "JNC", bodyEnd); break;
            case 52: { const uint8_t b = bitOperand (true); emitBranch ({ rng.below (2) ? (uint8_t) 0x20 : (uint8_t) 0x30, b, 0 }, "JB/JNB", bodyEnd); break; }
            case 53: { const uint8_t b = bitOperand (false); emitBranch ({ 0x10, b, 0 }, "JBC", bodyEnd); break; }
            case 54:
                switch (rng.below (4))
                {
                    case 0: emitBranch ({ 0xB4, d, 0 }, "CJNE A,#", bodyEnd); break;
                    case 1: emitBranch ({ 0xB5, directRead(), 0 }, "CJNE A,dir", bodyEnd); break;
                    case 2: emitBranch ({ (uint8_t) (0xB6 + i), d, 0 }, "CJNE @Ri,#", bodyEnd); break;
                    default: emitBranch ({ (uint8_t) (0xB8 + n), d, 0 }, "CJNE Rn,#", bodyEnd); break;
                }
                break;
            case 55:
                if (rng.below (2)) emitBranch ({ 0xD5, directRmw(), 0 }, "DJNZ dir", bodyEnd);
                else emitBranch ({ (uint8_t) (0xD8 + n), 0 }, "DJNZ Rn", bodyEnd);
                break;
            case 56: emitBranch ({ 0x80, 0 }, "SJMP", bodyEnd); break;
            case 57:
            {
                Item& item = emit ({ 0x01, 0 }, "AJMP");
                item.target = std::min (forward (self), bodyEnd);
                item.fix = Fix::page11;
                break;
            }
            case 58:
            {
                Item& item = emit ({ 0x02, 0, 0 }, "LJMP");
                item.target = std::min (forward (self), bodyEnd);
                item.fix = Fix::abs16;
                item.fixAt = 1;
                break;
            }
            case 59:
            {
                // MOV A,#k; MOV DPTR,#(target - k); JMP @A+DPTR
                const int target = std::min (forward (self + 2), bodyEnd);
                emit ({ 0x74, d }, "MOV A,#%02x", d);
                Item& dptr = emit ({ 0x90, 0, 0 }, "MOV DPTR,#target-A");
                dptr.target = target;
                dptr.fix = Fix::abs16;
                dptr.fixAt = 1;
                dptr.adjust = d;
                dptr.landing = false;
                emit ({ 0x73 }, "JMP @A+DPTR").landing = false;
                break;
            }
            case 60: case 61:
            {
                const bool longCall = rng.below (2);
                Item& item = longCall ? emit ({ 0x12, 0, 0 }, "LCALL") : emit ({ 0x11, 0 }, "ACALL");
                item.target = firstSub + (int) rng.below ((uint32_t) subs);
                item.fix = longCall ? Fix::abs16 : Fix::page11;
                item.fixAt = 1;
                break;
            }
            case 62: case 63:
            {
                // Flags are overwritten so often that a wrong one rarely
                // reaches the end; save them to RAM now and then (PSW read
                // through A with the parity bit cleared).
                const uint8_t a = (uint8_t) rng.below (0x80);
                emit ({ 0xC0, 0xE0 }, "PUSH ACC");
                emit ({ 0xE5, 0xD0 }, "MOV A,PSW").landing = false;
                emit ({ 0x54, 0xFE }, "ANL A,#fe").landing = false;
                emit ({ 0xF5, a }, "MOV %02x,A", a).landing = false;
                emit ({ 0xD0, 0xE0 }, "POP ACC").landing = false;
                break;
            }
            default: emitAluOnly(); break;
        }
    }
};

} // namespace

RandomProgram makeRandomProgram (uint32_t seed, int instructions)
{
    // AJMP and ACALL need the whole program in the first 2 KB page: 500
    // instructions of at most 3 bytes after the preamble stay below 0x800.
    instructions = std::clamp (instructions, 1, 500);
    Generator gen (seed);
    // Subroutines are generated after the body; their indices are known from
    // the layout below: body, done, then each subroutine's items.
    constexpr int subs = 4;
    std::vector<std::vector<Item>> subBodies;
    {
        Generator subGen (seed ^ 0x5BD1E995u);
        for (int s = 0; s < subs; ++s)
        {
            subGen.items.clear();
            const int length = 1 + (int) subGen.rng.below (4);
            for (int k = 0; k < length; ++k)
                subGen.emitAluOnly();
            subGen.emit ({ 0x22 }, "RET");
            subBodies.push_back (subGen.items);
        }
    }

    // Preamble: a stack somewhere in RAM, seeded registers, RAM and upper RAM.
    Rng& rng = gen.rng;
    const uint8_t sp = (uint8_t) (0x30 + rng.below (0xB0));
    gen.emit ({ 0x75, 0x81, sp }, "MOV SP,#%02x", sp);
    for (int k = 0; k < 24; ++k)
    {
        const uint8_t a = (uint8_t) rng.below (0x80), d = rng.byte();
        if (a != 0x81) gen.emit ({ 0x75, a, d }, "MOV %02x,#%02x", a, d);
    }
    for (int k = 0; k < 8; ++k)
    {
        const uint8_t a = (uint8_t) (0x80 + rng.below (0x80)), d = rng.byte();
        gen.emit ({ 0x78, a }, "MOV R0,#%02x", a);
        gen.emit ({ 0x76, d }, "MOV @R0,#%02x", d);
    }

    // The body; items may grow by more than one per call, so the end index is
    // an upper bound fixed up at layout.
    const int bodyLimit = (int) gen.items.size() + instructions;
    while ((int) gen.items.size() < bodyLimit)
    {
        // Branch targets beyond the body's end are clamped to `done` below.
        gen.emitRandom (1 << 20, 1 << 21, subs);
    }
    const int doneIndex = (int) gen.items.size();
    gen.emit ({ 0x80, 0xFE }, "done: SJMP done");
    const int firstSub = (int) gen.items.size();
    std::vector<int> subStart;
    for (auto& body : subBodies)
    {
        subStart.push_back ((int) gen.items.size());
        for (auto& item : body)
            gen.items.push_back (item);
    }

    // Resolve the targets: body branches to the next landing item (or done),
    // calls to their subroutine.
    for (int k = 0; k < doneIndex; ++k)
    {
        Item& item = gen.items[(size_t) k];
        if (item.fix == Fix::none) continue;
        if (item.target >= (1 << 21))
            item.target = subStart[(size_t) (item.target - (1 << 21))];
        else
        {
            int t = std::min (item.target, doneIndex);
            while (t < doneIndex && ! gen.items[(size_t) t].landing)
                ++t;
            item.target = t;
        }
    }
    (void) firstSub;

    uint32_t address = origin;
    for (auto& item : gen.items)
    {
        item.address = (uint16_t) address;
        address += (uint32_t) item.bytes.size();
    }

    RandomProgram program;
    program.image.assign (65536, 0xFF);
    program.done = gen.items[(size_t) doneIndex].address;
    char line[96];
    for (auto& item : gen.items)
    {
        if (item.fix != Fix::none)
        {
            const uint16_t target = gen.items[(size_t) item.target].address;
            const uint16_t next = (uint16_t) (item.address + item.bytes.size());
            switch (item.fix)
            {
                case Fix::rel: item.bytes[(size_t) item.fixAt] = (uint8_t) (target - next); break;
                case Fix::abs16:
                {
                    const uint16_t value = (uint16_t) (target - item.adjust);
                    item.bytes[(size_t) item.fixAt] = (uint8_t) (value >> 8);
                    item.bytes[(size_t) item.fixAt + 1] = (uint8_t) value;
                    break;
                }
                case Fix::page11:
                    // The whole program lies in the first 2 KB page.
                    item.bytes[0] = (uint8_t) (item.bytes[0] | ((target >> 3) & 0xE0));
                    item.bytes[1] = (uint8_t) target;
                    break;
                case Fix::none: break;
            }
        }
        for (size_t k = 0; k < item.bytes.size(); ++k)
            program.image[item.address + k] = item.bytes[k];
        int n = std::snprintf (line, sizeof line, "%04x ", item.address);
        for (const uint8_t b : item.bytes)
            n += std::snprintf (line + n, sizeof line - (size_t) n, " %02x", b);
        std::snprintf (line + n, sizeof line - (size_t) n, "%*s%s\n", 14 - 3 * (int) item.bytes.size(), "",
                       item.text.c_str());
        program.listing += line;
    }
    return program;
}

} // namespace s51test
