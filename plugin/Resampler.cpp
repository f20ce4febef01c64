// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resampler.h"

#include <algorithm>
#include <cmath>

// The tap positions below are plain double arithmetic, so a wider vector unit
// gives the same bits; where the compiler can pick one at run time it does.
// Not in sanitizer builds: the run-time pick is made while the program is
// still being relocated, before a sanitizer's runtime is up, and an
// instrumented picker crashes there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define CALYXOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define CALYXOR_SANITIZED 1
#endif
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__has_attribute) && ! defined(CALYXOR_SANITIZED)
#if __has_attribute(target_clones)
#define CALYXOR_WIDEST_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#endif
#endif
#ifndef CALYXOR_WIDEST_VECTORS
#define CALYXOR_WIDEST_VECTORS
#endif

namespace
{
// Taps whose positions are worked out in one go before they are summed: the
// whole window of either direction at 48 kHz, seven blocks at 384 kHz. The
// blocks bound the scratch whatever the window, so no rate or count can
// overrun it.
constexpr int blockTaps = 64;
// Positions are worked out in whole groups, so their loop has no ragged end.
constexpr int tapGroup = 8;
static_assert (blockTaps % tapGroup == 0);

// Below this a double holds every integer exactly, so a tap's index can be
// formed as a double base plus a small offset instead of converting each
// 64-bit index on its own.
constexpr int64_t exactIntegers = int64_t { 1 } << 53;

// Window edges beyond any count the resampler reaches are held here, so the
// conversion to an index is always defined.
constexpr double edgeLimit = 4611686018427387904.0;   // 2^62

// The input samples that one output draws on, and the constants of its sum.
struct Window
{
    double centre = 0.0;     // the output instant in input samples
    int64_t first = 0;
    int64_t last = -1;
    double inPeriod = 0.0;   // 1 / inRate
    double scale = 0.0;      // table entries per second of distance
    float gain = 0.0f;       // 1 / inRate, each weight's factor
    double entries = 0.0;    // distances from here on carry no weight
};

inline double outputInstant (int64_t outCount, double outRate, double timeOffset)
{
    return static_cast<double> (outCount) / outRate - timeOffset;
}

inline bool windowReady (int64_t inCount, int64_t outCount, double inRate, double outRate,
                         double timeOffset, const SincKernel& kernel)
{
    const double t = outputInstant (outCount, outRate, timeOffset);
    return static_cast<double> (inCount - 1) > (t + kernel.halfWidth) * inRate;
}

// ceil and floor straight to an index. Truncation is exact up to 2^62, and
// beyond 2^53 every double is a whole number already, so one comparison
// settles the direction; the library calls cost more than the whole step.
inline int64_t ceilIndex (double x)
{
    const double held = std::clamp (x, -edgeLimit, edgeLimit);
    const auto i = static_cast<int64_t> (held);
    return static_cast<double> (i) < held ? i + 1 : i;
}

inline int64_t floorIndex (double x)
{
    const double held = std::clamp (x, -edgeLimit, edgeLimit);
    const auto i = static_cast<int64_t> (held);
    return static_cast<double> (i) > held ? i - 1 : i;
}

// Distance of input i from the output instant, in table entries.
inline double distance (const Window& w, double i)
{
    return std::fabs ((w.centre - i) * w.inPeriod) * w.scale;
}

inline bool weighted (const Window& w, int64_t i)
{
    const double d = distance (w, static_cast<double> (i));
    return d >= 0.0 && d < w.entries;
}

inline Window windowFor (int64_t inCount, int64_t outCount, double inRate, double outRate,
                         double timeOffset, const SincKernel& kernel, int64_t ringSize)
{
    Window w;
    const double t = outputInstant (outCount, outRate, timeOffset);
    const double firstEdge = (t - kernel.halfWidth) * inRate;
    const double lastEdge = (t + kernel.halfWidth) * inRate;
    if (std::isnan (firstEdge) || std::isnan (lastEdge))
        return w;
    w.centre = t * inRate;
    w.first = std::max ({ ceilIndex (firstEdge), int64_t { 0 }, inCount - ringSize });
    w.last = std::min (floorIndex (lastEdge), inCount - 1);
    w.inPeriod = 1.0 / inRate;
    w.scale = kernel.tableSize / kernel.halfWidth;
    w.gain = static_cast<float> (1.0 / inRate);
    // The interpolation reads entry j + 1, so a table shorter than its size
    // claims (never the case after build) weighs fewer taps instead of
    // reading past its end.
    w.entries = static_cast<double> (std::min (static_cast<int64_t> (kernel.tableSize),
                                               static_cast<int64_t> (kernel.table.size()) - 1));

    // The distance falls towards the output instant and rises after it, so
    // taps beyond the kernel's reach (rounding can put one on the window's
    // edge) sit at the two ends. Dropping them here leaves every tap in
    // between with a table entry, and leaves them out of the sums rather than
    // adding zero times whatever the ring holds there.
    while (w.first <= w.last && ! weighted (w, w.first))
        ++w.first;
    while (w.last >= w.first && ! weighted (w, w.last))
        --w.last;
    return w;
}

// 0, 1, 2, ... as doubles: a tap's offset in its block without a conversion.
struct BlockOffsets
{
    double value[blockTaps];

    constexpr BlockOffsets() : value {}
    {
        for (int n = 0; n < blockTaps; ++n)
            value[n] = n;
    }
};
constexpr BlockOffsets blockOffsets;

// Table entry and fraction of `count` consecutive taps from input `base` on;
// base + count must stay below 2^53. The taps that round `count` up to a
// whole group are worked out too but never summed; holding every distance to
// the table's reach keeps their conversion defined.
CALYXOR_WIDEST_VECTORS
void tapPositions (double centre, double inPeriod, double scale, double entries, double base, int count,
                   int32_t* __restrict entry, float* __restrict fraction)
{
    for (int group = 0; group < count; group += tapGroup)
        for (int n = group; n < group + tapGroup; ++n)
        {
            const double distance = std::fabs ((centre - (base + blockOffsets.value[n])) * inPeriod) * scale;
            const double d = distance < entries ? distance : entries;
            const auto j = static_cast<int32_t> (d);
            entry[n] = j;
            fraction[n] = static_cast<float> (d - j);
        }
}

// The same for indexes of 2^53 and beyond, each converted on its own.
void tapPositionsFar (double centre, double inPeriod, double scale, int64_t first, int count,
                      int32_t* __restrict entry, float* __restrict fraction)
{
    for (int n = 0; n < count; ++n)
    {
        const double d = std::fabs ((centre - static_cast<double> (first + n)) * inPeriod) * scale;
        const auto j = static_cast<int32_t> (d);
        entry[n] = j;
        fraction[n] = static_cast<float> (d - j);
    }
}

// Sums the weighted input samples of one output window, one sum per ring,
// strictly from the oldest tap to the newest, every product rounded on its
// own. Only the sums depend on their predecessors, so the tap positions of a
// block come first, in a loop the compiler vectorises, and the serial sums
// then do little more than interpolate, multiply and add.
template <int channels>
inline void accumulate (const Window& w, const SincKernel& kernel, const float* const (&rings)[channels],
                        int32_t mask, float (&result)[channels])
{
    const float* table = kernel.table.data();
    const float gain = w.gain;
    float sums[channels] {};

    int32_t entry[blockTaps];
    float fraction[blockTaps];
    for (int64_t start = w.first; start <= w.last; start += blockTaps)
    {
        const int count = static_cast<int> (std::min (w.last - start + 1, int64_t { blockTaps }));
        if (start + count <= exactIntegers)
            tapPositions (w.centre, w.inPeriod, w.scale, w.entries, static_cast<double> (start), count, entry, fraction);
        else
            tapPositionsFar (w.centre, w.inPeriod, w.scale, start, count, entry, fraction);

        for (int n = 0; n < count; ++n)
        {
            const float* e = table + entry[n];
            const float weight = (e[0] + (e[1] - e[0]) * fraction[n]) * gain;
            const int64_t slot = (start + n) & mask;
            for (int ch = 0; ch < channels; ++ch)
                sums[ch] += weight * rings[ch][slot];
        }
    }
    for (int ch = 0; ch < channels; ++ch)
        result[ch] = sums[ch];
}
}

int32_t Resampler::ringSizeFor (double inRate, double outRate, double halfWidth)
{
    const auto n = 2 * static_cast<int32_t> (std::ceil ((inRate / outRate) * 4.0 + (halfWidth + halfWidth) * inRate + 64.0));
    int32_t size = 1;
    while (size < n)
        size *= 2;
    return size;
}

void Resampler::reset (double newInRate, double newOutRate, double newTimeOffset, const SincKernel* newKernel)
{
    inRate = newInRate;
    outRate = newOutRate;
    timeOffset = newTimeOffset;
    kernel = newKernel;
    const int32_t size = ringSizeFor (inRate, outRate, kernel->halfWidth);
    ring.assign (static_cast<size_t> (size), 0.0f);
    inCount = 0;
    outCount = 0;
    mask = size - 1;
}

void Resampler::push (float sample)
{
    ring[static_cast<size_t> (inCount & mask)] = sample;
    ++inCount;
}

bool Resampler::ready() const
{
    return windowReady (inCount, outCount, inRate, outRate, timeOffset, *kernel);
}

float Resampler::pull()
{
    const Window w = windowFor (inCount, outCount, inRate, outRate, timeOffset, *kernel, mask + int64_t { 1 });
    const float* const rings[1] { ring.data() };
    float sums[1] { 0.0f };
    accumulate<1> (w, *kernel, rings, mask, sums);
    ++outCount;
    return sums[0];
}

void StereoResampler::reset (double newInRate, double newOutRate, double newTimeOffset, const SincKernel* newKernel)
{
    inRate = newInRate;
    outRate = newOutRate;
    timeOffset = newTimeOffset;
    kernel = newKernel;
    const int32_t size = Resampler::ringSizeFor (inRate, outRate, kernel->halfWidth);
    ringLeft.assign (static_cast<size_t> (size), 0.0f);
    ringRight.assign (static_cast<size_t> (size), 0.0f);
    inCount = 0;
    outCount = 0;
    mask = size - 1;
}

void StereoResampler::push (float left, float right)
{
    const auto index = static_cast<size_t> (inCount & mask);
    ringLeft[index] = left;
    ringRight[index] = right;
    ++inCount;
}

bool StereoResampler::ready() const
{
    return windowReady (inCount, outCount, inRate, outRate, timeOffset, *kernel);
}

void StereoResampler::pull (float& left, float& right)
{
    const Window w = windowFor (inCount, outCount, inRate, outRate, timeOffset, *kernel, mask + int64_t { 1 });
    const float* const rings[2] { ringLeft.data(), ringRight.data() };
    float sums[2] { 0.0f, 0.0f };
    accumulate<2> (w, *kernel, rings, mask, sums);
    ++outCount;
    left = sums[0];
    right = sums[1];
}
