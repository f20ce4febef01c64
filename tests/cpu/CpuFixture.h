// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cpu/Cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace cputest
{

// A board that only remembers: a flat 64 KB external data space, port levels
// the test sets, and a log of every port store and transmitted byte.
class TestBus : public mcs51::Bus
{
public:
    std::vector<uint8_t> xdata = std::vector<uint8_t> (65536, 0);
    uint8_t pins[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
    std::vector<std::pair<int, uint8_t>> portWrites;
    std::vector<uint8_t> transmitted;
    int portReads[4] = {};

    uint8_t readXdata (uint16_t address) override { return xdata[address]; }
    void writeXdata (uint16_t address, uint8_t value) override { xdata[address] = value; }
    uint8_t readPort (int port) override
    {
        ++portReads[port];
        return pins[port];
    }
    void writePort (int port, uint8_t latch) override { portWrites.emplace_back (port, latch); }
    void serialTransmit (uint8_t byte) override { transmitted.push_back (byte); }
};

// A reset core over a 64 KB code space of zeros (NOPs), with the reset's own
// port writes already forgotten.
class CpuTest : public ::testing::Test
{
protected:
    std::vector<uint8_t> code = std::vector<uint8_t> (65536, 0);
    TestBus bus;
    mcs51::Cpu cpu;

    void SetUp() override
    {
        bus = TestBus();
        cpu.reset (code.data(), static_cast<uint32_t> (code.size()), &bus);
        bus.portWrites.clear();
    }

    void load (uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            code[address++] = b;
    }

    // Places an instruction at pc and executes it; returns its cycles.
    int run (std::initializer_list<uint8_t> bytes)
    {
        load (cpu.pc, bytes);
        return cpu.execute (code[cpu.pc]);
    }

    uint8_t& sfr (uint8_t address) { return cpu.sfr[address - 0x80]; }
    uint8_t& a() { return sfr (mcs51::sfrAddr::ACC); }
    uint8_t& psw() { return sfr (mcs51::sfrAddr::PSW); }
    bool carry() { return (psw() & 0x80) != 0; }
    bool auxCarry() { return (psw() & 0x40) != 0; }
    bool overflow() { return (psw() & 0x04) != 0; }
    uint8_t& reg (int n) { return cpu.iram[(psw() & 0x18) + n]; }
};

} // namespace cputest
