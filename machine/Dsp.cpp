// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/Dsp.h"

#include "machine/Board.h"

#include <cstring>
#include <utility>

namespace unit
{

namespace
{
    constexpr unsigned pointerMask = 0x3FFF;

    inline int16_t clamp13 (int x)
    {
        return static_cast<int16_t> (x > 4095 ? 4095 : (x < -4096 ? -4096 : x));
    }

    // One step, unrolled per index so that each step's read/write branch has
    // its own site and is predicted from the (fixed) microprogram.
    //
    // A step's word is at the sample's start pointer plus the step's decoded
    // offset (the increments before it), so the steps do not wait on one
    // another's pointer arithmetic. The accumulator `a` is carried unwrapped
    // inside a sample: 128 steps add at most 128 x 16,384 to it, far inside
    // 32 bits; it is wrapped to 16 bits where its value is used (a write) and
    // at the end. Halving rounds negative words towards zero:
    // (b >> 1) - (b >> 15) is b >> 1 plus one for negative b.
    template <unsigned I>
    [[gnu::always_inline]] inline void runStep (const Dsp::DecodedStep* steps, int16_t* memory,
                                                unsigned start, int& a, int& bus)
    {
        const Dsp::DecodedStep& s = steps[I];
        int16_t* word = memory + ((start + s.offset) & pointerMask);
        int b = *word;
        if (__builtin_expect (s.writes != 0, 0))
        {
            b = static_cast<int16_t> (a ^ s.invertMask);
            *word = static_cast<int16_t> (b);
        }
        bus = b;
        // Steps 0, 96 and 112 leave the accumulator alone.
        if constexpr (I != 0 && I != 96 && I != 112)
            a = (a & s.keepMask) + ((b >> 1) - (b >> 15));
    }

    template <unsigned First, unsigned... I>
    [[gnu::always_inline]] inline void runSteps (std::integer_sequence<unsigned, I...>, const Dsp::DecodedStep* steps,
                                                 int16_t* memory, unsigned start, int& a, int& bus)
    {
        (runStep<First + I> (steps, memory, start, a, bus), ...);
    }
}

void Dsp::reset()
{
    std::memset (memory, 0, sizeof (memory));
    pointer = 0;
    acc = 0;
    decodedValid = false;
}

void Dsp::decode (const uint8_t* bank)
{
    // A step's fields straddle byte pairs: the operation sits in the top bits
    // of byte 2i-2, the increment in byte 2i-1 (low) and bits 5-0 of byte 2i.
    uint32_t offset = 0;
    for (unsigned i = 0; i < 128; ++i)
    {
        const int op = bank[(2 * i - 2) & 0xFF] >> 6;
        DecodedStep& s = decoded[i];
        s.increment = (static_cast<uint32_t> (bank[(2 * i) & 0xFF] & 0x3F) << 8) | bank[(2 * i - 1) & 0xFF];
        s.offset = offset;
        offset = (offset + s.increment) & pointerMask;
        s.keepMask = (op & 1) != 0 ? 0 : -1;
        s.invertMask = op == 3 ? -1 : 0;
        s.writes = (op & 2) != 0 ? 1u : 0u;
    }
    std::memcpy (decodedFrom, bank, sizeof (decodedFrom));
    decodedValid = true;
}

void Dsp::runSample (Board& board, int16_t input, int16_t& outA, int16_t& outB)
{
    // Banks change roles only here, at a sample boundary.
    if (board.bankSwapRequest)
    {
        board.activeBank ^= 1;
        board.bankSwapRequest = false;
    }

    const uint8_t* bank = board.program[board.activeBank & 1];
    if (! decodedValid || std::memcmp (decodedFrom, bank, sizeof (decodedFrom)) != 0)
        decode (bank);

    const DecodedStep* steps = decoded;
    int16_t* mem = memory;
    const unsigned start = pointer & pointerMask;
    int a = acc;
    int bus = 0;

    // Step 0 takes the input after its own access, so a write of its own is
    // lost and a read goes nowhere.
    mem[start] = input;

    runSteps<1> (std::make_integer_sequence<unsigned, 95> {}, steps, mem, start, a, bus);
    runStep<96> (steps, mem, start, a, bus);
    outB = clamp13 (bus);
    runSteps<97> (std::make_integer_sequence<unsigned, 15> {}, steps, mem, start, a, bus);
    runStep<112> (steps, mem, start, a, bus);
    outA = clamp13 (bus);
    runSteps<113> (std::make_integer_sequence<unsigned, 15> {}, steps, mem, start, a, bus);

    pointer = static_cast<uint16_t> ((start + steps[127].offset + steps[127].increment) & pointerMask);
    acc = static_cast<int16_t> (a);
}

} // namespace unit
