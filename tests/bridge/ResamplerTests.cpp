// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/AudioBridge.h"
#include "plugin/Resampler.h"
#include "plugin/SincKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double unitRate = 31250.0;
const double pi = std::acos (-1.0);

SincKernel standardKernel()
{
    SincKernel k;
    k.build();
    return k;
}

SincKernel kernelForHostRate (double fs)
{
    SincKernel k;
    k.build (SincKernel::cutoffForHostRate (fs));
    return k;
}

// Drives a resampler the way the bridge's input side does: every input sample
// is followed by as many outputs as are ready.
std::vector<float> convert (Resampler& r, const std::function<float (int64_t)>& input, int64_t inputs)
{
    std::vector<float> out;
    for (int64_t n = 0; n < inputs; ++n)
    {
        r.push (input (n));
        while (r.ready())
            out.push_back (r.pull());
    }
    return out;
}

// Drives the output side the way the bridge does: the unit samples of one
// host sample's time are pushed, then at most one output is pulled.
std::vector<float> convertFromUnit (StereoResampler& r, const std::function<float (int64_t)>& input, int64_t hostSamples)
{
    std::vector<float> out;
    int64_t pushed = 0;
    for (int64_t h = 0; h < hostSamples; ++h)
    {
        const auto due = static_cast<int64_t> (static_cast<double> (h + 1) * unitRate / r.outRate);
        for (; pushed < due; ++pushed)
            r.push (input (pushed), -input (pushed));
        if (r.ready())
        {
            float l, rr;
            r.pull (l, rr);
            EXPECT_EQ (l, -rr);
            out.push_back (l);
        }
    }
    return out;
}

// Amplitude of the component at frequency f in x (sampled at rate), measured
// through a Hann window so that neighbouring tones do not leak in.
double toneAmplitude (const std::vector<float>& x, size_t from, double f, double rate)
{
    const size_t n = x.size() - from;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n));
        const double phase = 2.0 * pi * f * static_cast<double> (i) / rate;
        re += w * x[from + i] * std::cos (phase);
        im += w * x[from + i] * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::hypot (re, im) / windowSum;
}
}

TEST (SincKernel, TableHoldsTheWindowedSinc)
{
    const SincKernel k = standardKernel();
    ASSERT_EQ (k.table.size(), 8194u);
    EXPECT_EQ (k.cutoffHz, 14500.0);
    EXPECT_EQ (k.halfWidth, 16.0 / 29000.0);
    EXPECT_EQ (k.table[0], 29000.0f);
    EXPECT_NEAR (k.table[1], 28999.816f, 0.002f);
    EXPECT_NEAR (k.table[512], 0.0f, 1e-11f);
    EXPECT_NEAR (k.table[8191], -0.0032535f, 5e-8f);
    EXPECT_EQ (k.table[8192], 0.0f);
    EXPECT_EQ (k.table[8193], 0.0f);
    EXPECT_NEAR (SincKernel::besselI0 (9.0), 1093.5883545113506, 1e-9);

    // Against the library's Bessel function, which the table's own series
    // must agree with to float precision everywhere in the window.
    const double i0Beta = std::cyl_bessel_i (0.0, 9.0);
    for (int i : { 1, 100, 256, 700, 1024, 3000, 4096, 6000, 8000 })
    {
        const double t = i * k.halfWidth / 8192.0;
        const double x = 29000.0 * t;
        const double u = t / k.halfWidth;
        const double expected = 29000.0 * std::sin (pi * x) / (pi * x) * std::cyl_bessel_i (0.0, 9.0 * std::sqrt (1.0 - u * u)) / i0Beta;
        EXPECT_NEAR (k.table[static_cast<size_t> (i)], expected, 1e-5 * 29000.0) << "entry " << i;
    }
    // Zero crossings every 512 entries.
    for (int i = 512; i < 8192; i += 512)
        EXPECT_NEAR (k.table[static_cast<size_t> (i)], 0.0f, 1e-6f) << "entry " << i;
}

TEST (SincKernel, StandardKernelFromTwentyNineKilohertzUp)
{
    const SincKernel standard = standardKernel();
    for (double fs : { 29000.0, 31250.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        const SincKernel k = kernelForHostRate (fs);
        EXPECT_EQ (k.cutoffHz, 14500.0) << fs;
        EXPECT_EQ (k.halfWidth, standard.halfWidth) << fs;
        EXPECT_TRUE (k.table == standard.table) << "table differs at " << fs;
    }
    for (double fs : { 8000.0, 11025.0, 22050.0, 28999.0 })
    {
        const SincKernel k = kernelForHostRate (fs);
        EXPECT_LT (k.cutoffHz, 0.45 * fs) << fs;
        EXPECT_DOUBLE_EQ (k.halfWidth, 16.0 / (2.0 * k.cutoffHz)) << fs;
        EXPECT_FLOAT_EQ (k.table[0], static_cast<float> (2.0 * k.cutoffHz)) << fs;
        EXPECT_EQ (k.table[8192], 0.0f) << fs;
    }
}

TEST (Resampler, RingSizesHoldTheWindow)
{
    struct Case { double fs; int32_t toUnit; int32_t fromUnit; };
    const SincKernel k = standardKernel();
    for (const Case c : { Case { 8000, 256, 256 }, Case { 22050, 256, 256 }, Case { 44100, 256, 256 },
                          Case { 48000, 256, 256 }, Case { 88200, 512, 256 }, Case { 96000, 512, 256 },
                          Case { 176400, 1024, 256 }, Case { 192000, 1024, 256 }, Case { 384000, 2048, 256 } })
    {
        Resampler in;
        in.reset (c.fs, unitRate, 0.0, &k);
        StereoResampler out;
        out.reset (unitRate, c.fs, 3.0 / c.fs + 2.0 * k.halfWidth, &k);
        EXPECT_EQ (in.ring.size(), static_cast<size_t> (c.toUnit)) << c.fs;
        EXPECT_EQ (in.mask, c.toUnit - 1) << c.fs;
        EXPECT_EQ (out.ringLeft.size(), static_cast<size_t> (c.fromUnit)) << c.fs;
        EXPECT_EQ (out.ringRight.size(), static_cast<size_t> (c.fromUnit)) << c.fs;
        EXPECT_EQ (out.mask, c.fromUnit - 1) << c.fs;
    }
    // The wider kernels of low host rates still fit twice over.
    for (double fs : { 8000.0, 11025.0, 16000.0, 22050.0 })
    {
        const SincKernel low = kernelForHostRate (fs);
        for (double inRate : { fs, unitRate })
        {
            const double outRate = inRate == fs ? unitRate : fs;
            const double window = 2.0 * low.halfWidth * inRate + 1.0;
            EXPECT_GE (Resampler::ringSizeFor (inRate, outRate, low.halfWidth), 2.0 * window) << fs;
        }
    }
}

TEST (Resampler, EmptyPullsGiveSilenceAndAdvance)
{
    const SincKernel k = standardKernel();
    StereoResampler out;
    out.reset (unitRate, 48000.0, 3.0 / 48000.0 + 2.0 * k.halfWidth, &k);
    ASSERT_TRUE (out.ready());   // the first output lies before the first input
    float l = 1.0f, r = 1.0f;
    out.pull (l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
    EXPECT_EQ (out.outCount, 1);

    Resampler in;
    in.reset (48000.0, unitRate, 0.0, &k);
    EXPECT_EQ (in.pull(), 0.0f);
    EXPECT_EQ (in.outCount, 1);

    // A reset starts from silence with both clocks at zero.
    for (int n = 0; n < 300; ++n)
        in.push (1.0f);
    in.reset (48000.0, unitRate, 0.0, &k);
    EXPECT_EQ (in.inCount, 0);
    EXPECT_EQ (in.outCount, 0);
    EXPECT_EQ (in.ring.size(), 256u);
    for (float v : in.ring)
        EXPECT_EQ (v, 0.0f);
}

TEST (Resampler, ConstantPassesAtUnitGain)
{
    for (double fs : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        const SincKernel k = kernelForHostRate (fs);
        Resampler in;
        in.reset (fs, unitRate, 0.0, &k);
        const auto unit = convert (in, [] (int64_t) { return 1.0f; }, static_cast<int64_t> (fs / 10));
        ASSERT_GT (unit.size(), 2000u);
        double worst = 0.0;
        for (size_t i = 100; i < unit.size(); ++i)
            worst = std::max (worst, std::fabs (unit[i] - 1.0));
        EXPECT_LT (worst, 2.2e-5) << "to the unit at " << fs;

        StereoResampler out;
        out.reset (unitRate, fs, 3.0 / fs + 2.0 * k.halfWidth, &k);
        const auto host = convertFromUnit (out, [] (int64_t) { return 1.0f; }, static_cast<int64_t> (fs / 10));
        ASSERT_GT (host.size(), static_cast<size_t> (fs / 20));
        double worstOut = 0.0;
        for (size_t i = static_cast<size_t> (fs / 50); i < host.size(); ++i)   // past the first full window
            worstOut = std::max (worstOut, std::fabs (host[i] - 1.0));
        EXPECT_LT (worstOut, 2.2e-5) << "from the unit at " << fs;
    }
}

TEST (Resampler, AtTheUnitRateOutputsFallOnInputsAndAreFiltered)
{
    const SincKernel k = standardKernel();
    Resampler r;
    r.reset (unitRate, unitRate, 0.0, &k);
    const auto out = convert (r, [] (int64_t n) { return n == 40 ? 1.0f : 0.0f; }, 100);
    ASSERT_GT (out.size(), 60u);
    EXPECT_NEAR (out[40], 29000.0 / 31250.0, 1e-6);
    double total = 0.0;
    for (float v : out)
        total += v;
    EXPECT_NEAR (total, 1.0, 2.2e-5);
    EXPECT_LT (out[41], 0.1f);
    EXPECT_NEAR (out[41], out[39], 1e-7);   // symmetric
}

TEST (Resampler, SinesKeepAmplitudeAndPhase)
{
    // Output m of the input side is the input signal at m / 31,250 s exactly:
    // no latency, no drift.
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const SincKernel k = kernelForHostRate (fs);
        Resampler r;
        r.reset (fs, unitRate, 0.0, &k);
        const double f = 1000.0;
        const auto out = convert (r, [&] (int64_t n) { return static_cast<float> (0.5 * std::sin (2.0 * pi * f * n / fs)); },
                                  static_cast<int64_t> (fs * 2));
        double worst = 0.0;
        for (size_t m = 200; m < out.size(); ++m)
            worst = std::max (worst, std::fabs (out[m] - 0.5 * std::sin (2.0 * pi * f * m / unitRate)));
        EXPECT_LT (worst, 2e-4) << fs;
    }
}

TEST (Resampler, LowHostRateNeitherAliasesNorImages)
{
    // At 22,050 Hz the host carries nothing above 11,025 Hz. The unit's tones
    // above that must be removed on the way out, not folded down into the
    // audible band; and the images of the host's tones must not reach the unit.
    const double fs = 22050.0;
    const SincKernel k = kernelForHostRate (fs);

    for (double tone : { 11500.0, 12000.0, 14000.0, 15000.0 })
    {
        StereoResampler out;
        out.reset (unitRate, fs, 3.0 / fs + 2.0 * k.halfWidth, &k);
        const auto host = convertFromUnit (out, [&] (int64_t n) { return static_cast<float> (std::sin (2.0 * pi * tone * n / unitRate)); },
                                           static_cast<int64_t> (fs));
        double power = 0.0;
        for (size_t i = 1000; i < host.size(); ++i)
            power += host[i] * host[i];
        const double rms = std::sqrt (power / static_cast<double> (host.size() - 1000));
        EXPECT_LT (rms, 1e-4) << "alias of " << tone << " Hz";   // the tone's own RMS is 0.707
    }

    for (double tone : { 9000.0, 10000.0, 10500.0 })
    {
        Resampler in;
        in.reset (fs, unitRate, 0.0, &k);
        const auto unit = convert (in, [&] (int64_t n) { return static_cast<float> (std::sin (2.0 * pi * tone * n / fs)); },
                                   static_cast<int64_t> (fs));
        EXPECT_LT (toneAmplitude (unit, 500, fs - tone, unitRate), 1e-4) << "image of " << tone << " Hz";
    }

    // Low frequencies keep unit gain through the round trip.
    Resampler in;
    in.reset (fs, unitRate, 0.0, &k);
    const auto unit = convert (in, [&] (int64_t n) { return static_cast<float> (std::sin (2.0 * pi * 1000.0 * n / fs)); },
                               static_cast<int64_t> (fs));
    EXPECT_NEAR (toneAmplitude (unit, 500, 1000.0, unitRate), 1.0, 1e-3);
    StereoResampler out;
    out.reset (unitRate, fs, 3.0 / fs + 2.0 * k.halfWidth, &k);
    const auto host = convertFromUnit (out, [&] (int64_t n) { return unit[static_cast<size_t> (n)]; },
                                       static_cast<int64_t> (fs * (unit.size() - 10) / unitRate));
    EXPECT_NEAR (toneAmplitude (host, 1000, 1000.0, fs), 1.0, 1e-3);
}

namespace
{
// The same steps rounded one at a time as in the resampler: no fused
// multiply-adds in the reference either, on targets that have them.
#if defined(__GNUC__) && ! defined(__clang__)
#define ROUNDED_STEP_BY_STEP __attribute__ ((optimize ("fp-contract=off")))
#else
#define ROUNDED_STEP_BY_STEP
#endif

// One output worked out term by term, straight from its definition and
// sharing nothing with the resampler but the kernel's table. The input is
// kept whole rather than in a ring: sample i is input[i - origin], and
// samples before origin are the zeros a reset leaves behind.
struct ReferenceResampler
{
    double inRate = 0.0;
    double outRate = 0.0;
    double timeOffset = 0.0;
    const SincKernel* kernel = nullptr;
    int64_t ringSize = 0;
    int64_t inCount = 0;
    int64_t outCount = 0;
    int64_t origin = 0;
    std::vector<std::vector<float>> input;   // one per channel

    float sample (size_t channel, int64_t i) const
    {
        return i < origin ? 0.0f : input[channel][static_cast<size_t> (i - origin)];
    }

    ROUNDED_STEP_BY_STEP std::vector<float> pull()
    {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
        const double halfWidth = kernel->halfWidth;
        const double t = static_cast<double> (outCount) / outRate - timeOffset;
        const double c = t * inRate;

        const int64_t first = std::max ({ static_cast<int64_t> (std::ceil ((t - halfWidth) * inRate)),
                                          int64_t { 0 }, inCount - ringSize });
        const int64_t last = std::min (static_cast<int64_t> (std::floor ((t + halfWidth) * inRate)), inCount - 1);

        const float g = static_cast<float> (1.0 / inRate);
        const double k = kernel->tableSize / halfWidth;
        std::vector<float> sum (input.size(), 0.0f);

        for (int64_t i = first; i <= last; ++i)
        {
            const double d = std::fabs ((c - static_cast<double> (i)) * (1.0 / inRate)) * k;
            if (d >= kernel->tableSize)
                continue;
            const auto j = static_cast<int64_t> (d);
            const float f = static_cast<float> (d - static_cast<double> (j));
            const float* table = kernel->table.data();
            const float w = table[j] + (table[j + 1] - table[j]) * f;
            for (size_t ch = 0; ch < input.size(); ++ch)
                sum[ch] += (w * g) * sample (ch, i);
        }

        outCount += 1;
        return sum;
    }
};

// A resampler and its reference, started together: both counters at the
// given values on a freshly reset ring.
template <typename R>
ReferenceResampler referenceFor (const R& r, size_t channels)
{
    ReferenceResampler ref;
    ref.inRate = r.inRate;
    ref.outRate = r.outRate;
    ref.timeOffset = r.timeOffset;
    ref.kernel = r.kernel;
    ref.ringSize = int64_t { r.mask } + 1;
    ref.inCount = ref.origin = r.inCount;
    ref.outCount = r.outCount;
    ref.input.resize (channels);
    return ref;
}

uint32_t bits (float v)
{
    return std::bit_cast<uint32_t> (v);
}

// Where both counters start: at a reset, after ten hours of running, or just
// short of 2^53 input samples, past which a double no longer holds every
// index. That is some 740 years at 384 kHz, but the sums must still agree.
enum class Start { reset, tenHours, nearExactLimit };

struct RateAndStart
{
    double fs;
    Start start;
};

std::string nameOf (const RateAndStart& c)
{
    static const char* const starts[] { "AtReset", "AfterTenHours", "Near2To53" };
    return "fs" + std::to_string (static_cast<int> (c.fs)) + starts[static_cast<int> (c.start)];
}

[[maybe_unused]] void PrintTo (const RateAndStart& c, std::ostream* os)
{
    *os << nameOf (c);
}

class ResamplerAgainstReference : public testing::TestWithParam<RateAndStart>
{
protected:
    void SetUp() override
    {
        bridge = std::make_unique<AudioBridge>();
        bridge->configure (GetParam().fs);
        // The kernel is the bridge's own: the lowered one below 29 kHz.
        ASSERT_EQ (bridge->kernel.cutoffHz, SincKernel::cutoffForHostRate (GetParam().fs));
    }

    // Counters as if the resampler had run that long; the ring still holds
    // the reset's zeros.
    template <typename R>
    static void startAt (R& r, Start start)
    {
        double inputs = 0.0;
        if (start == Start::tenHours)
            inputs = 36000.0 * r.inRate;
        else if (start == Start::nearExactLimit)
            inputs = 9007199254740992.0 - 1000.0;
        r.inCount = static_cast<int64_t> (inputs);
        r.outCount = static_cast<int64_t> (inputs / r.inRate * r.outRate);
    }

    std::unique_ptr<AudioBridge> bridge;
};

constexpr int outputsPerRun = 6000;

TEST_P (ResamplerAgainstReference, ToTheUnit)
{
    Resampler& r = bridge->toUnit;
    ASSERT_EQ (r.inRate, GetParam().fs);
    ASSERT_EQ (r.outRate, unitRate);
    ASSERT_EQ (r.timeOffset, 0.0);
    startAt (r, GetParam().start);
    ReferenceResampler ref = referenceFor (r, 1);

    std::mt19937 rng (static_cast<uint32_t> (GetParam().fs));
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    int outputs = 0;
    const auto compare = [&] (const char* when)
    {
        const float got = r.pull();
        const float want = ref.pull()[0];
        ASSERT_EQ (bits (got), bits (want)) << when << " output " << r.outCount - 1 << ": " << got << " against " << want;
        ++outputs;
    };

    // Early pulls: the first windows are cut short by the reset and by the
    // input that has not arrived yet.
    for (int n = 0; n < 12; ++n)
    {
        const float x = level (rng);
        r.push (x);
        ref.input[0].push_back (x);
        ++ref.inCount;
        ASSERT_NO_FATAL_FAILURE (compare ("early"));
    }
    while (outputs < outputsPerRun)
    {
        const float x = 2.0f * level (rng);
        r.push (x);
        ref.input[0].push_back (x);
        ++ref.inCount;
        while (r.ready())
            ASSERT_NO_FATAL_FAILURE (compare ("ready"));
    }
}

TEST_P (ResamplerAgainstReference, FromTheUnit)
{
    StereoResampler& r = bridge->fromUnit;
    const double fs = GetParam().fs;
    ASSERT_EQ (r.inRate, unitRate);
    ASSERT_EQ (r.outRate, fs);
    ASSERT_GT (r.timeOffset, 2.0 * bridge->kernel.halfWidth);
    startAt (r, GetParam().start);
    ReferenceResampler ref = referenceFor (r, 2);

    std::mt19937 rng (static_cast<uint32_t> (fs) + 1);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    const auto pushOne = [&]
    {
        const float left = level (rng);
        const float right = level (rng);
        r.push (left, right);
        ref.input[0].push_back (left);
        ref.input[1].push_back (right);
        ++ref.inCount;
    };
    const auto compare = [&] (const char* when)
    {
        float left = 0.0f, right = 0.0f;
        r.pull (left, right);
        const auto want = ref.pull();
        ASSERT_EQ (bits (left), bits (want[0])) << when << " output " << r.outCount - 1 << " left";
        ASSERT_EQ (bits (right), bits (want[1])) << when << " output " << r.outCount - 1 << " right";
    };

    // Pulls that run ahead of the unit: partial windows, then empty ones.
    for (int n = 0; n < 8; ++n)
    {
        pushOne();
        ASSERT_NO_FATAL_FAILURE (compare ("early"));
    }
    // Then as the bridge runs it: the unit samples of one host sample's time,
    // then at most one output.
    const int64_t unitStart = r.inCount;
    int outputs = 0;
    for (int64_t h = 0; outputs < outputsPerRun; ++h)
    {
        const auto due = unitStart + static_cast<int64_t> (static_cast<double> (h + 1) * unitRate / fs);
        while (r.inCount < due)
            pushOne();
        if (r.ready())
        {
            ASSERT_NO_FATAL_FAILURE (compare ("ready"));
            ++outputs;
        }
    }
}

std::vector<RateAndStart> ratesAndStarts()
{
    std::vector<RateAndStart> cases;
    for (double fs : { 8000.0, 22050.0, 31250.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        for (Start start : { Start::reset, Start::tenHours, Start::nearExactLimit })
            cases.push_back ({ fs, start });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (HostRates, ResamplerAgainstReference, testing::ValuesIn (ratesAndStarts()),
                          [] (const testing::TestParamInfo<RateAndStart>& info) { return nameOf (info.param); });
}

// Random rates, kernels, offsets and counters, with pushes and pulls in any
// order: every pull stays inside the ring and the table and gives the
// reference's sums bit for bit. Counters run up to 2^55, beyond the 2^53
// where a double stops holding every index.
TEST (Resampler, RandomConfigurationsMatchTheReference)
{
    std::mt19937_64 rng (0x5eed'0101);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
    const auto logUniform = [&] (double lo, double hi) { return std::exp (uniform (std::log (lo), std::log (hi))); };
    std::uniform_real_distribution<float> level (-4.0f, 4.0f);

    for (int round = 0; round < 400; ++round)
    {
        SincKernel kernel;
        kernel.build (SincKernel::cutoffForHostRate (logUniform (8000.0, 384000.0)));
        const double fs = logUniform (8000.0, 384000.0);
        double inRate = fs, outRate = unitRate, timeOffset = 0.0;
        switch (round % 3)
        {
            case 0: break;
            case 1: inRate = unitRate; outRate = fs; timeOffset = uniform (0.0, 0.01); break;
            default: inRate = logUniform (8000.0, 384000.0); outRate = fs; timeOffset = uniform (-0.01, 0.01); break;
        }
        const bool stereo = rng() % 2 == 0;
        Resampler mono;
        StereoResampler both;
        mono.reset (inRate, outRate, timeOffset, &kernel);
        both.reset (inRate, outRate, timeOffset, &kernel);

        // Counters somewhere in the first 2^55 input samples, the output count
        // near the input's time or, now and then, anywhere.
        const auto inCount = static_cast<int64_t> (rng() >> (9 + rng() % 50));
        const double lag = rng() % 8 == 0 ? uniform (-1e6, 1e6) : uniform (-0.002, 0.002);
        const auto outCount = static_cast<int64_t> (std::max (0.0, (static_cast<double> (inCount) / inRate + timeOffset + lag) * outRate));
        mono.inCount = both.inCount = inCount;
        mono.outCount = both.outCount = outCount;
        ReferenceResampler ref = stereo ? referenceFor (both, 2) : referenceFor (mono, 1);

        for (int step = 0; step < 300; ++step)
        {
            if (rng() % 3 != 0)
            {
                const float left = level (rng), right = level (rng);
                mono.push (left);
                both.push (left, right);
                ref.input[0].push_back (left);
                if (stereo)
                    ref.input[1].push_back (right);
                ++ref.inCount;
                continue;
            }
            const auto want = ref.pull();
            if (stereo)
            {
                float left = 0.0f, right = 0.0f;
                both.pull (left, right);
                ASSERT_EQ (bits (left), bits (want[0])) << "round " << round << ", step " << step;
                ASSERT_EQ (bits (right), bits (want[1])) << "round " << round << ", step " << step;
            }
            else
            {
                ASSERT_EQ (bits (mono.pull()), bits (want[0])) << "round " << round << ", step " << step;
            }
        }
    }
}

// Whatever reset accepts, and counters far beyond anything a run reaches: a
// pull reads nothing outside the ring and the table and still advances.
TEST (Resampler, ExtremeSettingsStayInBounds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SincKernel kernel;
    kernel.build();
    struct Case { double inRate, outRate, timeOffset; int64_t inCount, outCount; };
    const int64_t big = int64_t { 1 } << 62;
    for (const Case c : { Case { 384000.0, 8000.0, 0.0, big, 0 },
                          Case { 8000.0, 384000.0, 0.0, 0, big },
                          Case { 384000.0, 31250.0, 0.0, big, big / 12 },
                          Case { 31250.0, 384000.0, -1e300, 1000, 1000 },
                          Case { 31250.0, 384000.0, 1e300, 1000, 1000 },
                          Case { 48000.0, 31250.0, inf, 1000, 1000 },
                          Case { 48000.0, 31250.0, -inf, 1000, 1000 },
                          Case { 48000.0, 31250.0, nan, 1000, 1000 },
                          Case { 48000.0, 31250.0, 0.0, std::numeric_limits<int64_t>::max() / 2, std::numeric_limits<int64_t>::max() / 2 } })
    {
        Resampler mono;
        StereoResampler both;
        mono.reset (c.inRate, c.outRate, c.timeOffset, &kernel);
        both.reset (c.inRate, c.outRate, c.timeOffset, &kernel);
        mono.inCount = both.inCount = c.inCount;
        mono.outCount = both.outCount = c.outCount;
        for (int n = 0; n < 600; ++n)
        {
            mono.push (1.0f);
            both.push (1.0f, -1.0f);
            const float m = mono.pull();
            float l = 0.0f, r = 0.0f;
            both.pull (l, r);
            EXPECT_EQ (l, -r);
            EXPECT_FALSE (std::isinf (m));
        }
        EXPECT_EQ (mono.outCount, c.outCount + 600);
        EXPECT_EQ (both.outCount, c.outCount + 600);
    }
}
