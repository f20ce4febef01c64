// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one 8051 program in Debian's s51 simulator and in our core, and
// compares what both leave behind. s51 is the oracle: it is an independent
// implementation of the same instruction set, so agreement on internal RAM,
// the special function registers both model, external RAM and the machine
// cycle count is strong evidence that an instruction does what it should.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace s51test
{

struct Snapshot
{
    std::array<uint8_t, 256> iram {};
    std::array<uint8_t, 128> sfr {};   // element = address - 0x80
    std::vector<uint8_t> xram = std::vector<uint8_t> (65536, 0);
    uint64_t cycles = 0;               // machine cycles until `done` was reached
    uint32_t interruptEntries = 0;     // only known for our core
    bool reachedDone = false;
    std::string error;                 // why the run did not reach `done`
};

// A 64 KB code image, unprogrammed bytes 0xFF as in s51's ROM.
using CodeImage = std::vector<uint8_t>;

CodeImage loadIntelHex (const std::string& path);
bool writeIntelHex (const CodeImage& image, const std::string& path);

// Runs s51 on an Intel HEX file until pc reaches `done`. Internal and external
// RAM are cleared first, because s51 starts them with random contents and our
// core starts them at 0.
Snapshot runS51 (const std::string& ihxPath, uint16_t done);

// Runs our core on a flat 64 KB external RAM (all 0, ports reading all ones)
// until pc reaches `done`, for at most maxSteps steps.
Snapshot runCore (const CodeImage& image, uint16_t done, uint64_t maxSteps = 50'000'000);

// Which SFR bytes to compare, and which of their bits. The default covers every
// SFR that both simulators give behaviour to; PSW bit 0 is left out because our
// parity is a stored bit while s51 computes it from A.
struct SfrMask
{
    std::array<uint8_t, 128> bits {};
    SfrMask();
};

// Empty when both agree; otherwise one line per difference (at most a few
// dozen), naming the location, s51's value and ours.
std::string compare (const Snapshot& s51, const Snapshot& ours, const SfrMask& mask,
                     bool compareCycles = true);

// A scratch directory for script and image files, unique to this process.
std::string scratchDirectory();

} // namespace s51test
