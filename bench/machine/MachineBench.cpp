// SPDX-License-Identifier: GPL-3.0-or-later
// Ticks per second of one machine running our board exerciser: the full
// 128-step echo microprogram every sample, the 1 ms key scan and display
// multiplex, MIDI through the serial interrupt, and NOVRAM stores.

#include "machine/Machine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace
{

std::unique_ptr<unit::Machine> bootExerciser()
{
    std::ifstream in (CALYXOR_FW_EXERCISER, std::ios::binary);
    const std::vector<uint8_t> image { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    auto m = std::make_unique<unit::Machine>();
    if (! m->loadImage (image.data(), image.size()))
        return nullptr;
    m->reset();
    NovramBlock block {};
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t> (i + 1);
    m->board.novram.loadEeprom (block);
    int16_t a, b;
    for (int i = 0; i < 9375; ++i)
        m->tick (0, a, b);
    return m;
}

// A 13-bit input that is never silent: a triangle of about 61 Hz.
int16_t triangle (uint32_t n)
{
    const int phase = static_cast<int> (n & 511);
    return static_cast<int16_t> ((phase < 256 ? phase : 511 - phase) * 24 - 3072);
}

constexpr int ticksPerSecond = unit::unitSampleRate;

// Steady state: audio, key scan and display refresh, no events.
void machineAudioOnly (benchmark::State& state)
{
    auto m = bootExerciser();
    if (m == nullptr)
    {
        state.SkipWithError ("exerciser image missing");
        return;
    }
    uint32_t n = 0;
    int16_t a = 0, b = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < ticksPerSecond; ++i, ++n)
            m->tick (triangle (n), a, b);
        benchmark::DoNotOptimize (a);
        benchmark::DoNotOptimize (b);
    }
    state.SetItemsProcessed (state.iterations() * ticksPerSecond);
    state.counters["ticks/s"] = benchmark::Counter (double (state.iterations()) * ticksPerSecond,
                                                    benchmark::Counter::kIsRate);
}

// Each second of unit time: a MIDI program change with a stream of clock
// bytes, then a STORE press (16 NOVRAM word writes and a store), with the
// DSP reloads that the program changes bring.
void machineBusy (benchmark::State& state)
{
    auto m = bootExerciser();
    if (m == nullptr)
    {
        state.SkipWithError ("exerciser image missing");
        return;
    }
    uint32_t n = 0;
    int16_t a = 0, b = 0;
    uint8_t program = 32;
    for (auto _ : state)
    {
        for (int i = 0; i < ticksPerSecond; ++i, ++n)
        {
            if (i % 32 == 0 && m->cpu.rxWrite - m->cpu.rxRead < 16)
            {
                // Every millisecond a byte: a program change at the top of
                // the second, MIDI clock otherwise.
                const uint8_t byte = i == 0 ? 0xC0 : i == 32 ? program : 0xF8;
                m->cpu.rxQueue[m->cpu.rxWrite++ & 0xFF] = byte;
            }
            if (i == ticksPerSecond / 2)
                m->board.keys = 1u << 13;
            else if (i == ticksPerSecond / 2 + 2500)
                m->board.keys = 0;
            m->tick (triangle (n), a, b);
        }
        program = static_cast<uint8_t> (program == 99 ? 32 : program + 1);
        m->board.novram.eepromChanged = false;
        benchmark::DoNotOptimize (a);
        benchmark::DoNotOptimize (b);
    }
    state.SetItemsProcessed (state.iterations() * ticksPerSecond);
    state.counters["ticks/s"] = benchmark::Counter (double (state.iterations()) * ticksPerSecond,
                                                    benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (machineAudioOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (machineBusy)->Unit (benchmark::kMillisecond);
