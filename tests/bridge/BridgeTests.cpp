// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/AudioBridge.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{
const double pi = std::acos (-1.0);

// A unit whose code space is all NOPs: the firmware never loads a DSP
// program, and the all-zero program hands the input word to both outputs,
// so the wet path is the two resamplers, the quantiser and the DC blockers.
std::unique_ptr<AudioBridge> makeBridge (double fs, const std::vector<uint8_t>& firmware = {})
{
    auto bridge = std::make_unique<AudioBridge>();
    std::vector<uint8_t> image (unit::imageSize, 0x00);
    std::copy (firmware.begin(), firmware.end(), image.begin());
    bridge->machine.loadImage (image.data(), image.size());
    bridge->machine.reset();
    bridge->configure (fs);
    return bridge;
}

// Input gain, mix, output gain and wet gain, set as both target and current
// value so that no smoothing is in flight.
void setGains (AudioBridge& b, float input, float mix, float output, float wet)
{
    const float g[4] { input, mix, output, wet };
    for (int k = 0; k < 4; ++k)
        b.gainTarget[k] = b.gainCurrent[k] = g[k];
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo render (AudioBridge& b, const std::vector<float>& inL, const std::vector<float>& inR, bool mono = false)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    b.renderBlock (inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int> (inL.size()), mono);
    return out;
}

std::vector<float> sine (double f, double fs, size_t n, double amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * f * static_cast<double> (i) / fs));
    return x;
}

// Complex amplitude of the tone f in x[from..], relative to sin(2 pi f n / fs).
std::complex<double> phasor (const std::vector<float>& x, size_t from, double f, double fs)
{
    std::complex<double> acc = 0.0;
    const size_t n = x.size() - from;
    for (size_t i = from; i < x.size(); ++i)
        acc += static_cast<double> (x[i]) * std::polar (1.0, -2.0 * pi * f * static_cast<double> (i) / fs);
    // sin = (e^jw - e^-jw) / 2j: the positive-frequency part carries 1 / 2j.
    return acc * 2.0 / static_cast<double> (n) * std::complex<double> (0.0, 1.0);
}

uint32_t pending (const AudioBridge& b)
{
    return b.machine.cpu.rxWrite - b.machine.cpu.rxRead;
}
}

TEST (AudioBridge, WetPathLatencyAndGainFromAnImpulse)
{
    // The impulse response's phase at 3 kHz, taken relative to its peak, gives
    // the wet path's delay to a small fraction of a sample (the DC blockers
    // add a lead of under 0.005 samples there), and its magnitude the gain.
    // The delay is twice the kernel's half width plus a margin of three host
    // samples, four at 96 kHz where three are shorter than one unit sample.
    struct Case { double fs; double latency; double margin; };
    const double f = 3000.0;
    for (const Case c : { Case { 22050, 43.0, 3 }, Case { 44100, 51.66, 3 }, Case { 48000, 55.97, 3 }, Case { 96000, 109.93, 4 } })
    {
        auto b = makeBridge (c.fs);
        setGains (*b, 1.0f, 1.0f, 1.0f, 1.0f);
        const size_t at = 2000;
        std::vector<float> in (at + 4000, 0.0f);
        in[at] = 0.9f;
        const Stereo out = render (*b, in, in);
        EXPECT_EQ (out.left, out.right);

        size_t peak = 0;
        for (size_t i = 0; i < out.left.size(); ++i)
            if (std::fabs (out.left[i]) > std::fabs (out.left[peak]))
                peak = i;
        EXPECT_NEAR (static_cast<double> (peak - at), c.latency, 0.5) << c.fs;

        const double w = 2.0 * pi * f / c.fs;
        std::complex<double> h = 0.0;
        for (size_t i = at - 200; i < out.left.size(); ++i)
            h += static_cast<double> (out.left[i]) * std::polar (1.0, -w * (static_cast<double> (i) - static_cast<double> (peak)));
        const double delay = static_cast<double> (peak - at) - std::arg (h) / w;
        EXPECT_NEAR (delay, c.latency, 0.02) << c.fs;
        EXPECT_NEAR (delay, 2.0 * b->kernel.halfWidth * c.fs + c.margin, 0.01) << c.fs;
        EXPECT_NEAR (std::abs (h), 0.9, 1e-3) << c.fs;
    }
}

TEST (AudioBridge, WetPathNeverSkipsAHostSample)
{
    // A host sample for which the output side is not ready gets a wet part of
    // 0: a click in a running reverb tail after a rate change.
    for (double fs : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 93750.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        auto b = makeBridge (fs);
        const auto n = static_cast<size_t> (fs / 5);
        render (*b, std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f));
        EXPECT_EQ (b->fromUnit.outCount, static_cast<int64_t> (n)) << fs;
    }
}

TEST (AudioBridge, QuantisesToThirteenBitsWithTiesToEven)
{
    struct Case { double scaled; int16_t word; bool clipped; };
    for (const Case c : { Case { 4095.5, 4095, true }, Case { 4095.4, 4095, false }, Case { -4096.5, -4096, false },
                          Case { -4096.6, -4096, true }, Case { 0.5, 0, false }, Case { 1.5, 2, false },
                          Case { -2.5, -2, false }, Case { 1e9, 4095, true }, Case { -1e9, -4096, true } })
    {
        bool clipped = ! c.clipped;
        EXPECT_EQ (AudioBridge::quantise (static_cast<float> (c.scaled / 4096.0), clipped), c.word) << c.scaled;
        EXPECT_EQ (clipped, c.clipped) << c.scaled;
    }
}

TEST (AudioBridge, ClipHoldLightsOverloadForAFifthOfASecondAfterTheLastClip)
{
    const double fs = 48000.0;
    auto b = makeBridge (fs);
    setGains (*b, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (b->composeDisplayWord() & AudioBridge::overloadBit, 0u);

    render (*b, std::vector<float> (4800, 1.5f), std::vector<float> (4800, 1.5f));
    EXPECT_NE (b->composeDisplayWord() & AudioBridge::overloadBit, 0u);
    // The unit heard full scale: the pass-through DSP gives it back.
    EXPECT_EQ (b->dcPrevIn[0], 4095.0f / 4096.0f);

    // Silence from here; the last clipped unit sample lags the input by the
    // resampler's half window (under a millisecond).
    int lastLit = -1;
    for (int i = 0; i < static_cast<int> (0.2 * fs); ++i)
    {
        float l, r;
        b->renderSample (0.0f, 0.0f, false, &l, &r);
        if (b->composeDisplayWord() & AudioBridge::overloadBit)
            lastLit = i;
    }
    const double heldFor = (lastLit + 1) / fs;
    EXPECT_GE (heldFor, 0.15);
    EXPECT_LT (heldFor, 0.152);
}

TEST (AudioBridge, LevelDetectorHysteresis)
{
    const double fs = 48000.0;
    const size_t burst = 4800;
    struct Case { double first; double then; bool expected; };
    // 0.07 is above the switch-on level, 0.055 between the two, 0.03 below both.
    for (const Case c : { Case { 0.0, 0.055, false }, Case { 0.07, 0.055, true }, Case { 0.07, 0.03, false },
                          Case { 0.03, 0.055, false }, Case { 0.0, 0.07, true } })
    {
        auto b = makeBridge (fs);
        auto first = sine (1000.0, fs, burst, c.first);
        auto then = sine (1000.0, fs, burst, c.then);
        first.insert (first.end(), then.begin(), then.end());
        render (*b, first, first);
        EXPECT_EQ (b->machine.board.signalDetect, c.expected) << c.first << " then " << c.then;
    }

    // After a burst the pin falls when the peak has decayed with its 30 ms
    // time constant to the switch-off level: 324 unit samples (10.4 ms) after
    // a peak at the switch-on level, 337 after one of 0.064.
    auto b = makeBridge (fs);
    const double amplitude = 0.064;
    const double decay = std::log (0.0447 / amplitude) / (-1.0 / (0.03 * 31250.0));
    const auto loud = sine (1000.0, fs, burst, amplitude);
    render (*b, loud, loud);
    ASSERT_TRUE (b->machine.board.signalDetect);
    const uint64_t end = b->machine.cpu.cycles;
    while (b->machine.board.signalDetect)
    {
        float l, r;
        b->renderSample (0.0f, 0.0f, false, &l, &r);
    }
    const double unitSamples = static_cast<double> (b->machine.cpu.cycles - end) / unit::cyclesPerSample;
    // The last peak lies within the sine's last period (31 unit samples) and
    // the resampler's half window (18) of the input's end.
    EXPECT_GT (unitSamples, decay - 32.0);
    EXPECT_LT (unitSamples, decay + 20.0);
}

TEST (AudioBridge, GainsGlideWithATwentyMillisecondTimeConstant)
{
    const double fs = 48000.0;
    const size_t tau = 960;   // 20 ms
    // A dry constant with the wet path shut (input gain 0): the output traces
    // the output gain, or one minus the mix.
    struct Case { const char* name; int k; float mix; float expectedAtTau; };
    for (const Case c : { Case { "output gain 1 -> 0", 2, 0.0f, static_cast<float> (std::exp (-1.0)) },
                          Case { "mix 1 -> 0", 1, 1.0f, static_cast<float> (1.0 - std::exp (-1.0)) } })
    {
        auto b = makeBridge (fs);
        setGains (*b, 0.0f, c.mix, 1.0f, 1.0f);
        b->gainTarget[c.k] = 0.0f;
        const Stereo out = render (*b, std::vector<float> (tau, 1.0f), std::vector<float> (tau, 1.0f));
        EXPECT_NEAR (out.left[tau - 1], c.expectedAtTau, 1e-3) << c.name;
        EXPECT_NEAR (std::fabs (out.left[0] - (1.0f - c.mix)), 1.0 / (fs * 0.02), 1e-5) << c.name;   // one step, not a cut
    }

    // Defeat: the wet part fades out instead of being cut.
    auto b = makeBridge (fs);
    setGains (*b, 1.0f, 1.0f, 1.0f, 1.0f);
    const auto x = sine (1000.0, fs, 9600, 0.5);
    render (*b, x, x);
    b->gainTarget[3] = 0.0f;
    const Stereo out = render (*b, x, x);
    const auto slice = [&] (size_t from) { return std::vector<float> (out.left.begin() + static_cast<long> (from), out.left.begin() + static_cast<long> (from + 48)); };
    EXPECT_NEAR (std::abs (phasor (slice (0), 0, 1000.0, fs)), 0.5, 0.02);
    EXPECT_NEAR (std::abs (phasor (slice (tau - 24), 0, 1000.0, fs)), 0.5 * std::exp (-1.0), 0.01);
    EXPECT_LT (std::fabs (out.left.back()), 1e-4);
}

TEST (AudioBridge, MixesDryInputWithTheWetPath)
{
    const double fs = 48000.0;
    const double f = 1000.0;
    const auto x = sine (f, fs, 9600, 0.25);
    auto b = makeBridge (fs);
    // Input gain acts on the wet path only, the output gain on both parts.
    setGains (*b, 2.0f, 0.25f, 0.5f, 1.0f);
    const Stereo out = render (*b, x, x);
    const double delay = 2.0 * b->kernel.halfWidth * fs + 3.0;
    const auto expected = 0.25 * 0.5 * (0.75 + 0.25 * 2.0 * std::polar (1.0, -2.0 * pi * f * delay / fs));
    const auto got = phasor (out.left, 4800, f, fs);
    EXPECT_NEAR (got.real(), expected.real(), 2e-4);
    EXPECT_NEAR (got.imag(), expected.imag(), 2e-4);

    // With Defeat the output is exactly the dry part.
    auto d = makeBridge (fs);
    setGains (*d, 2.0f, 0.25f, 0.5f, 0.0f);
    const auto y = render (*d, x, x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (y.left[i], ((1.0f - 0.25f) * x[i] + 0.0f) * 0.5f) << i;
}

TEST (AudioBridge, MonoInputFeedsTheUnitFromTheLeftChannelOnly)
{
    const double fs = 48000.0;
    const auto left = sine (1000.0, fs, 9600, 0.4);
    std::vector<float> right (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        right[i] = -left[i];
    struct Case { bool mono; double wet; };
    for (const Case c : { Case { true, 0.4 }, Case { false, 0.0 } })
    {
        auto b = makeBridge (fs);
        setGains (*b, 1.0f, 0.5f, 1.0f, 1.0f);
        const Stereo out = render (*b, left, right, c.mono);
        // Taking the dry part off leaves the wet part, the same on both sides.
        std::vector<float> wetL (left.size()), wetR (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            wetL[i] = (out.left[i] - 0.5f * left[i]) / 0.5f;
            wetR[i] = (out.right[i] - 0.5f * right[i]) / 0.5f;
        }
        EXPECT_NEAR (std::abs (phasor (wetL, 4800, 1000.0, fs)), c.wet, 1e-3) << c.mono;
        EXPECT_NEAR (std::abs (phasor (wetR, 4800, 1000.0, fs)), c.wet, 1e-3) << c.mono;
    }
}

TEST (AudioBridge, NonFiniteInputCountsAsSilence)
{
    const double fs = 44100.0;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto x = sine (440.0, fs, 4410, 0.5);
    auto clean = x;
    for (size_t i : { 100u, 101u, 500u, 2000u, 3000u })
    {
        x[i] = (i % 2) ? nan : (i == 500 ? -inf : inf);
        clean[i] = 0.0f;
    }
    auto a = makeBridge (fs);
    auto b = makeBridge (fs);
    const Stereo got = render (*a, x, x);
    const Stereo want = render (*b, clean, clean);
    EXPECT_EQ (got.left, want.left);
    EXPECT_EQ (got.right, want.right);

    // Huge finite input clips in the unit and leaves everything finite.
    const Stereo loud = render (*a, std::vector<float> (2000, FLT_MAX), std::vector<float> (2000, FLT_MAX));
    for (float v : loud.left)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_NE (a->composeDisplayWord() & AudioBridge::overloadBit, 0u);
}

TEST (AudioBridge, NonFiniteGainTargetsHoldTheCurrentGain)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 4; ++k)
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
        {
            auto b = makeBridge (48000.0);
            setGains (*b, 1.0f, 0.5f, 1.0f, 1.0f);
            b->gainTarget[k] = bad;
            const auto x = sine (1000.0, 48000.0, 480, 0.5);
            const Stereo out = render (*b, x, x);
            for (float v : out.left)
                ASSERT_TRUE (std::isfinite (v)) << k;
            EXPECT_TRUE (std::isfinite (b->gainCurrent[k])) << k;

            b->gainTarget[k] = 0.0f;   // a usable target is followed again
            render (*b, std::vector<float> (4800, 0.0f), std::vector<float> (4800, 0.0f));
            EXPECT_LT (std::fabs (b->gainCurrent[k]), 0.01f) << k;
        }
}

TEST (AudioBridge, RateChangeRestartsTheResamplersAndKeepsTheUnit)
{
    auto b = makeBridge (48000.0);
    setGains (*b, 1.0f, 0.3f, 0.8f, 1.0f);
    b->gainTarget[2] = 0.5f;
    render (*b, sine (500.0, 48000.0, 4800, 0.5), std::vector<float> (4800, 0.1f));
    const uint64_t cycles = b->machine.cpu.cycles;
    const double unitTime = b->unitTime;
    const float output = b->gainCurrent[2];
    const int16_t memory0 = b->machine.dsp.memory[0];

    for (double fs : { 44100.0, 22050.0, 96000.0 })
    {
        b->configure (fs);
        EXPECT_EQ (b->hostRate, fs);
        EXPECT_EQ (b->toUnit.inRate, fs);
        EXPECT_EQ (b->fromUnit.outRate, fs);
        EXPECT_EQ (b->toUnit.inCount, 0);
        EXPECT_EQ (b->fromUnit.outCount, 0);
        for (float v : b->fromUnit.ringLeft)
            ASSERT_EQ (v, 0.0f);
    }
    EXPECT_EQ (b->machine.cpu.cycles, cycles);
    EXPECT_EQ (b->unitTime, unitTime);
    EXPECT_EQ (b->gainCurrent[2], output);
    EXPECT_EQ (b->machine.dsp.memory[0], memory0);

    // One second at any host rate is one second of unit time, once the input
    // side has filled its window after the restart.
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        b->configure (fs);
        const auto n = static_cast<size_t> (fs);
        render (*b, std::vector<float> (100, 0.0f), std::vector<float> (100, 0.0f));
        const uint64_t before = b->machine.cpu.cycles;
        render (*b, std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f));
        const auto ran = static_cast<double> (b->machine.cpu.cycles - before);
        EXPECT_NEAR (ran, 1e6, 32.0 * 3) << fs;
    }
}

TEST (AudioBridge, UnusableRatesNeverConfigure)
{
#ifdef NDEBUG
    auto b = makeBridge (48000.0);
    const auto ring = b->toUnit.ring;
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0,
                        -48000.0, 7999.0, 384001.0, 1e12 })
    {
        EXPECT_FALSE (b->configure (bad)) << bad;
        EXPECT_EQ (b->hostRate, 48000.0) << bad;
        EXPECT_EQ (b->toUnit.ring.size(), ring.size()) << bad;
    }
    // A bridge that never had a rate still ends up safe to run.
    AudioBridge fresh;
    EXPECT_FALSE (fresh.configure (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ (fresh.hostRate, 48000.0);
    EXPECT_TRUE (b->configure (8000.0));
    EXPECT_TRUE (b->configure (384000.0));
#else
    AudioBridge b;
    EXPECT_DEATH (b.configure (std::numeric_limits<double>::quiet_NaN()), "host rate");
#endif
}

TEST (AudioBridge, MidiQueueCutsAnEventAtItsEnd)
{
    AudioBridge b;
    const std::vector<uint8_t> fill (4000, 0xF8);
    EXPECT_EQ (b.queueMidi (fill.data(), fill.size()), 4000u);
    std::vector<uint8_t> event (200);
    for (size_t i = 0; i < event.size(); ++i)
        event[i] = static_cast<uint8_t> (i);
    const auto capacity = b.midiQueue.capacity();
    EXPECT_EQ (b.queueMidi (event.data(), event.size()), 96u);
    EXPECT_EQ (b.queueMidi (event.data(), 3), 0u);
    EXPECT_EQ (b.midiQueue.size(), 4096u);
    EXPECT_EQ (b.midiQueue.capacity(), capacity);   // never grown
    EXPECT_EQ (b.midiQueue[4000], 0);
    EXPECT_EQ (b.midiQueue[4095], 95);
}

TEST (AudioBridge, ReceiveQueueNeverHoldsMoreThanSixteen)
{
    auto b = makeBridge (48000.0);
    auto& cpu = b->machine.cpu;
    const std::vector<uint8_t> bytes { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 };
    for (int k = 0; k < 10; ++k)   // ten bytes already waiting, unread
        cpu.rxQueue[cpu.rxWrite++ & 0xFF] = 0xAA;
    b->queueMidi (bytes.data(), bytes.size());
    b->feedReceiveQueue();
    EXPECT_EQ (pending (*b), 16u);
    EXPECT_EQ (b->midiQueue.size(), 14u);
    EXPECT_EQ (b->midiQueue.front(), 7);
    EXPECT_EQ (cpu.rxQueue[(cpu.rxWrite - 1) & 0xFF], 6);
    b->feedReceiveQueue();
    EXPECT_EQ (pending (*b), 16u);
}

TEST (AudioBridge, MidiFlowsAtTheWireRateWithinOneLargeBlock)
{
    // Firmware that receives at 31,250 baud and stores every byte in a ring at
    // internal RAM 0x40-0x7F.
    const std::vector<uint8_t> receiver {
        0x75, 0x8D, 0xFF,       // MOV TH1,#0FFh
        0x75, 0x98, 0x50,       // MOV SCON,#50h      mode 1, receiver on
        0x78, 0x40,             // MOV R0,#40h
        0x30, 0x98, 0xFD,       // 0008: JNB RI,0008h
        0xC2, 0x98,             // CLR RI
        0xE5, 0x99,             // MOV A,SBUF
        0xF6,                   // MOV @R0,A
        0x08,                   // INC R0
        0xB8, 0x80, 0xF4,       // CJNE R0,#80h,0008h
        0x78, 0x40,             // MOV R0,#40h
        0x80, 0xF0,             // SJMP 0008h
    };
    const double fs = 48000.0;
    auto b = makeBridge (fs, receiver);
    std::vector<uint8_t> bytes (1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t> (i * 7 + 3);
    b->queueMidi (bytes.data(), bytes.size());
    b->feedReceiveQueue();

    // One 4,096-sample block (85 ms) at 48 kHz.
    uint32_t most = 0;
    for (int i = 0; i < 4096; ++i)
    {
        float l, r;
        b->renderSample (0.0f, 0.0f, false, &l, &r);
        most = std::max (most, pending (*b));
    }
    EXPECT_LE (most, 16u);
    const auto& cpu = b->machine.cpu;
    const uint32_t delivered = cpu.rxRead - (cpu.rxByte >= 0 ? 1u : 0u);
    // 85.3 ms at 320 us a byte is 266 bytes; far more than one refill of 16.
    EXPECT_GE (delivered, 260u);
    EXPECT_LE (delivered, 267u);
    EXPECT_EQ (b->midiQueue.size() + cpu.rxWrite, 1000u);
    // The firmware received them in order.
    for (uint32_t i = delivered - 64; i < delivered; ++i)
        EXPECT_EQ (cpu.iram[0x40 + (i % 64)], bytes[i]) << i;
}

TEST (AudioBridge, KeysStayPressedForSixtyMillisecondsOfUnitTime)
{
    // Blocks of 7 ms: a key latched at block 0 has been held 56 ms at block 8
    // and 63 ms at block 9.
    const double fs = 48000.0;
    const std::vector<float> silence (336, 0.0f);
    struct Case { const char* name; std::vector<uint32_t> masks; std::vector<int> latched; };
    const uint32_t key = 1u << 3;
    const std::vector<Case> cases {
        { "tap", { key }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 } },
        { "pressed again while latched keeps the first press time", { key, 0, key, key, 0 }, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 } },
        { "long hold releases at once", { key, key, key, key, key, key, key, key, key, key, key, key, 0 },
          { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 } },
        { "bits above the keys are ignored", { 1u << 14, 1u << 31, 0xFFFFC000u }, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        auto b = makeBridge (fs);
        for (size_t block = 0; block < c.latched.size(); ++block)
        {
            b->latchKeys (block < c.masks.size() ? c.masks[block] : 0u);
            EXPECT_EQ (b->machine.board.keys, c.latched[block] ? key : 0u) << c.name << ", block " << block;
            render (*b, silence, silence);
        }
    }

    // Every key is independent.
    auto b = makeBridge (fs);
    b->latchKeys (0x3FFF);
    EXPECT_EQ (b->machine.board.keys, 0x3FFF);
    b->latchKeys (0);
    EXPECT_EQ (b->machine.board.keys, 0x3FFF);
}

TEST (AudioBridge, DisplayWordAgesDigitsAndCarriesTheLights)
{
    auto b = makeBridge (48000.0);
    auto& board = b->machine.board;
    EXPECT_EQ (b->displayWord, 0xFFFFu);
    b->machine.cpu.cycles = 1000000;
    board.digitLatch[0] = 0x3F;
    board.digitLatch[1] = 0x06;

    struct Case { uint64_t age0; uint64_t age1; uint8_t control; bool clip; uint32_t word; };
    for (const Case c : { Case { 29999, 0, 0xFF, false, 0x063F }, Case { 30000, 29999, 0xFF, false, 0x06FF },
                          Case { 0, 30000, 0xFF, false, 0xFF3F }, Case { 30000, 40000, 0xFF, false, 0xFFFF },
                          Case { 0, 0, 0xFF & ~0x10, false, 0x1063F }, Case { 0, 0, 0xFF & ~0x08, false, 0x2063F },
                          Case { 0, 0, 0xFF & ~0x04, false, 0x4063F }, Case { 0, 0, 0xFF & ~0x02, false, 0x8063F },
                          Case { 0, 0, 0x81, true, 0x1F063F }, Case { 0, 0, 0x7F, false, 0x063F } })
    {
        board.digitTime[0] = b->machine.cpu.cycles - c.age0;
        board.digitTime[1] = b->machine.cpu.cycles - c.age1;
        board.control = c.control;
        b->clipUntil = c.clip ? b->unitTime + 0.001 : b->unitTime;   // equal is over
        EXPECT_EQ (b->composeDisplayWord(), c.word) << std::hex << c.word;
        EXPECT_EQ (b->displayWord, c.word);
    }
}

TEST (AudioBridge, NovramRefreshFollowsTheStoreFlag)
{
    auto b = makeBridge (48000.0);
    auto& novram = b->machine.board.novram;
    EXPECT_FALSE (b->refreshNovram());
    for (int i = 0; i < 16; ++i)
        novram.eeprom[i] = static_cast<uint16_t> (0x1000 * (i % 16) + 0x0101 * i + 1);
    novram.eepromChanged = true;
    EXPECT_TRUE (b->refreshNovram());
    EXPECT_FALSE (novram.eepromChanged);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (b->novramBytes[2 * i], novram.eeprom[i] >> 8);
        EXPECT_EQ (b->novramBytes[2 * i + 1], novram.eeprom[i] & 0xFF);
    }
    EXPECT_FALSE (b->refreshNovram());
}
