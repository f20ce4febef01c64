// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's cost: CPU time per second of audio through a unit running
// the exerciser firmware (boot, key scan, MIDI service and its echo DSP
// program), and the time to build and boot a unit.
#include "plugin/AudioBridge.h"
#include "plugin/CalyxorProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<CalyxorProcessor> makeRunning (double rate, int blockSize)
{
    auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
    p->prepareToPlay (rate, blockSize);
    juce::String error;
    if (! p->tryLoadRomFile (juce::File (CALYXOR_FW_EXERCISER), error))
        return nullptr;
    return p;
}

// One second of a 440 Hz tone at the host rate, played round and round.
struct Tone
{
    std::vector<float> samples;
    size_t position = 0;

    explicit Tone (double rate) : samples (static_cast<size_t> (rate))
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 440.0 * i / rate));
    }

    void fill (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        if (position + static_cast<size_t> (n) > samples.size())
            position = 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, samples.data() + position, n);
        position += static_cast<size_t> (n);
    }
};

// range(0): host rate in Hz; range(1): block size.
void processBlock (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    auto p = makeRunning (rate, blockSize);
    if (p == nullptr)
    {
        state.SkipWithError ("could not load the exerciser firmware");
        return;
    }
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Tone tone (rate);
    for (int i = 0; i < static_cast<int> (rate / blockSize); ++i)  // a second to settle
    {
        tone.fill (buffer);
        p->processBlock (buffer, midi);
    }

    // Refilling the input is part of the loop: a copy, small beside a block.
    int64_t samples = 0;
    for (auto _ : state)
    {
        tone.fill (buffer);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += blockSize;
    }
    // Seconds of audio per second of CPU time.
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / rate,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK (processBlock)
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 64, 512 } })
    ->Unit (benchmark::kMicrosecond);

// range(0): the program to ask for after the boot, -1 for none.
void rebuildUnit (benchmark::State& state)
{
    auto p = makeRunning (48000.0, 512);
    if (p == nullptr)
    {
        state.SkipWithError ("could not load the exerciser firmware");
        return;
    }
    const int program = static_cast<int> (state.range (0));
    for (auto _ : state)
        p->rebuildUnit (nullptr, program);
}
BENCHMARK (rebuildUnit)->Arg (-1)->Arg (42)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // A settings file of its own, never the user's.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("calyxor-bench-home", "", false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    return 0;
}
