// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Novram.h"
#include "cpu/Bus.h"

#include <cstdint>

namespace unit
{

constexpr int keyCount = 14;

// A digit not rewritten for this many machine cycles (30 ms) goes dark.
constexpr uint64_t digitHoldCycles = 30000;

// The unit's circuit board as the firmware sees it through the core.
class Board : public mcs51::Bus
{
public:
    ~Board() override = default;

    uint8_t readXdata (uint16_t address) override;
    void writeXdata (uint16_t address, uint8_t value) override;
    uint8_t readPort (int port) override;
    void writePort (int port, uint8_t latch) override;
    void serialTransmit (uint8_t byte) override;

    // The segment byte digit d (0 left, 1 right) shows now: its latch while it
    // is younger than digitHoldCycles, else 0xFF (dark). Dark too without a
    // cycle counter or for any other d.
    uint8_t visibleDigit (int d) const;

    // Bits 0-7 left digit, 8-15 right digit (as visibleDigit), 16-19 the
    // PATCH, PROG, CHAN and SIGNAL lights (set while lit). The overload light
    // belongs to the audio side and is not included.
    uint32_t displayBits() const;

    // What readPort(3) returns, inline: the machine's step loop samples the
    // interrupt lines through it before every instruction without a virtual
    // call. Bit 2 is the inverted signal-detect line (INT0), bit 3 the
    // NOVRAM's data out (INT1); every other line floats high.
    uint8_t port3Levels() const
    {
        return static_cast<uint8_t> (0xF3 | (signalDetect ? 0x00 : 0x04) | (novram.dataOut ? 0x08 : 0x00));
    }

    uint8_t program[2][256] {};
    int32_t activeBank = 0;
    bool bankSwapRequest = false;
    uint8_t programAddress = 0;
    uint8_t control = 0xFF;
    uint8_t digitLatch[2] { 0xFF, 0xFF };
    uint64_t digitTime[2] {};
    const uint64_t* cycleCounter = nullptr;
    uint16_t keys = 0;
    bool signalDetect = false;
    uint8_t p1Latch = 0xFF;
    uint8_t p3Latch = 0xFF;
    Novram novram;
};

} // namespace unit
