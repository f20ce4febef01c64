// SPDX-License-Identifier: GPL-3.0-or-later
// Machine cycles per second of the core on a firmware-like loop (loop.asm):
// items_per_second is machine cycles per second. The unit needs 1,000,000 a
// second in real time; compare_s51.sh sets the figure beside s51's.
#include "cpu/Cpu.h"
#include "cpu/CpuInline.h"
#include "tests/support/FlatBus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr uint16_t doneAddress = 0x7FF0;   // loop.asm

// The 32 KB image mirrored into 64 KB, as the machine installs it.
std::vector<uint8_t> loadImage()
{
    std::vector<uint8_t> code (65536, 0xFF);
    if (FILE* file = std::fopen (CPU_BENCH_FIRMWARE, "rb"))
    {
        const size_t n = std::fread (code.data(), 1, 32768, file);
        std::fclose (file);
        for (size_t k = 0; k < n; ++k)
            code[0x8000 + k] = code[k];
    }
    return code;
}

// The whole run from reset to `done`, one step at a time.
void firmwareLoop (benchmark::State& state)
{
    const std::vector<uint8_t> code = loadImage();
    FlatBus bus;
    auto cpu = std::make_unique<mcs51::Cpu>();
    uint64_t cycles = 0;
    for (auto _ : state)
    {
        cpu->reset (code.data(), (uint32_t) code.size(), &bus);
        while (cpu->pc != doneAddress)
            cpu->step();
        cycles += cpu->cycles;
    }
    if (cpu->cycles < 1'000'000)
        state.SkipWithError ("the loop firmware did not run (missing image?)");
    state.SetItemsProcessed ((int64_t) cycles);
    state.counters["cycles_per_run"] = (double) cpu->cycles;
}
BENCHMARK (firmwareLoop)->Unit (benchmark::kMillisecond);

// The same run cut into 32-cycle slices, the way the machine's tick drives
// the core once per unit sample.
void firmwareLoopSlices (benchmark::State& state)
{
    const std::vector<uint8_t> code = loadImage();
    FlatBus bus;
    auto cpu = std::make_unique<mcs51::Cpu>();
    uint64_t cycles = 0;
    for (auto _ : state)
    {
        cpu->reset (code.data(), (uint32_t) code.size(), &bus);
        uint64_t deadline = 0;
        while (cpu->pc != doneAddress)
        {
            deadline += 32;
            while (cpu->cycles < deadline && cpu->pc != doneAddress)
                cpu->step();
        }
        cycles += cpu->cycles;
    }
    state.SetItemsProcessed ((int64_t) cycles);
}
BENCHMARK (firmwareLoopSlices)->Unit (benchmark::kMillisecond);

// The same run through the inline step loop that the machine's tick uses
// (runUntil, 32-cycle slices): the core's speed without a call per step.
// The slice that reaches `done` spins there to its end, at most 31 cycles
// more than the step-by-step run, all counted.
void firmwareLoopRunUntil (benchmark::State& state)
{
    const std::vector<uint8_t> code = loadImage();
    FlatBus bus;
    auto cpu = std::make_unique<mcs51::Cpu>();
    const auto levels = [&bus] { return bus.readPort (3); };
    uint64_t cycles = 0;
    for (auto _ : state)
    {
        cpu->reset (code.data(), (uint32_t) code.size(), &bus);
        uint64_t deadline = 0;
        while (cpu->pc != doneAddress)
        {
            deadline += 32;
            cpu->runUntil (deadline, levels, [] {});
        }
        cycles += cpu->cycles;
    }
    if (cpu->cycles < 1'000'000)
        state.SkipWithError ("the loop firmware did not run (missing image?)");
    state.SetItemsProcessed ((int64_t) cycles);
}
BENCHMARK (firmwareLoopRunUntil)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
