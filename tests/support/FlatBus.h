// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cpu/Bus.h"

#include <cstdint>
#include <vector>

// A flat 64 KB external RAM and idle ports: the simplest board, and the one
// the s51 simulator models too.
class FlatBus final : public mcs51::Bus
{
public:
    std::vector<uint8_t> xram = std::vector<uint8_t> (65536, 0);

    uint8_t readXdata (uint16_t address) override { return xram[address]; }
    void writeXdata (uint16_t address, uint8_t value) override { xram[address] = value; }
    uint8_t readPort (int) override { return 0xFF; }
    void writePort (int, uint8_t) override {}
    void serialTransmit (uint8_t) override {}
};
