// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A machine running our own unit firmware, as the processor builds one: image,
// reset, NOVRAM block, 0.3 s of boot with silent input.

#include "machine/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fw
{

// Internal RAM cells of the exerciser.
namespace ram
{
    constexpr uint8_t flags = 0x22, program = 0x23, keysLo = 0x24, keysHi = 0x25,
                      entryKind = 0x2A, ringHead = 0x30, ringTail = 0x31, rxCount = 0x32,
                      rxDropped = 0x33, patch = 0x35, channel = 0x36, stores = 0x37,
                      novramCopy = 0x40, ring = 0x80;
    constexpr int ringSize = 32;
    constexpr uint8_t entryOpenBit = 0x08; // bit 3 of flags
}

// Key numbers on the board.
namespace key
{
    constexpr int digit[10] = { 2, 4, 1, 5, 0, 9, 11, 8, 12, 7 };
    constexpr int patch = 3, prog = 6, chan = 10, store = 13;
}

// Where the microprogram sits in the image.
constexpr uint16_t dspProgramAddress = 0x0700;
constexpr int bootTicks = 9375;

inline std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline NovramBlock defaultBlock()
{
    NovramBlock b {};
    for (int i = 0; i < 32; ++i)
        b[i] = static_cast<uint8_t> (i + 1);
    return b;
}

// Segments lit for each digit, in the panel's bit order a b c d e f g =
// bits 4 5 2 1 0 6 3, active low.
inline uint8_t segmentsOf (int digit)
{
    static const char* lit[10] = { "abcdef", "bc", "abdeg", "abcdg", "bcfg",
                                   "acdfg", "acdefg", "abc", "abcdefg", "abcdfg" };
    static const int bitOf[7] = { 4, 5, 2, 1, 0, 6, 3 };
    uint8_t pattern = 0xFF;
    for (const char* s = lit[digit]; *s != 0; ++s)
        pattern &= static_cast<uint8_t> (~(1u << bitOf[*s - 'a']));
    return pattern;
}

class Unit
{
public:
    std::unique_ptr<unit::Machine> m = std::make_unique<unit::Machine>();
    int16_t lastA = 0, lastB = 0;

    explicit Unit (const std::vector<uint8_t>& image, const NovramBlock& block = defaultBlock(),
                   int ticks = bootTicks)
    {
        EXPECT_TRUE (m->loadImage (image.data(), image.size()));
        m->reset();
        m->board.novram.loadEeprom (block);
        run (ticks);
        m->board.novram.eepromChanged = false;
    }

    void run (int ticks, int16_t input = 0)
    {
        for (int i = 0; i < ticks; ++i)
            m->tick (input, lastA, lastB);
    }

    void runMs (int ms) { run (ms * unit::unitSampleRate / 1000); }

    // Held for 80 ms, then released for 20 ms: longer than the processor's
    // shortest press and the firmware's debounce.
    void press (int k)
    {
        m->board.keys = static_cast<uint16_t> (1u << k);
        runMs (80);
        m->board.keys = 0;
        runMs (20);
    }

    void typeDigits (int value)
    {
        press (key::digit[value / 10]);
        press (key::digit[value % 10]);
    }

    void sendMidi (std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
        {
            auto& cpu = m->cpu;
            while (cpu.rxWrite - cpu.rxRead >= 16)
                run (10);
            cpu.rxQueue[cpu.rxWrite & 0xFF] = b;
            ++cpu.rxWrite;
        }
        runMs (20);
    }

    uint8_t ram (uint8_t address) const { return m->cpu.iram[address]; }
    uint8_t program() const { return m->currentProgram(); }
    uint8_t control() const { return m->board.control; }
    bool ledLit (int bit) const { return (m->board.control & (1u << bit)) == 0; }
    bool entryOpen() const { return (ram (ram::flags) & ram::entryOpenBit) != 0; }
};

constexpr int ledPatch = 4, ledProg = 3, ledChan = 2, ledSignal = 1;

} // namespace fw
