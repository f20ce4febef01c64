// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resampler.h"

#include <algorithm>
#include <cmath>

namespace
{
// The input samples that one output draws on, and the constants of its sum.
struct Window
{
    double centre;      // the output instant in input samples
    int64_t first;
    int64_t last;
    double inPeriod;    // 1 / inRate
    double scale;       // table entries per second of distance
    float gain;         // 1 / inRate, the weights' common factor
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

inline Window windowFor (int64_t inCount, int64_t outCount, double inRate, double outRate,
                         double timeOffset, const SincKernel& kernel, int64_t ringSize)
{
    const double t = outputInstant (outCount, outRate, timeOffset);
    Window w;
    w.centre = t * inRate;
    w.first = std::max ({ static_cast<int64_t> (std::ceil ((t - kernel.halfWidth) * inRate)),
                          int64_t { 0 }, inCount - ringSize });
    w.last = std::min (static_cast<int64_t> (std::floor ((t + kernel.halfWidth) * inRate)), inCount - 1);
    w.inPeriod = 1.0 / inRate;
    w.scale = kernel.tableSize / kernel.halfWidth;
    w.gain = static_cast<float> (1.0 / inRate);
    return w;
}

// Sums the weighted input samples of one output window, one sum per ring.
// Distances are stepped in 32.32 fixed point, outward from the output instant
// in both directions, so a tap costs no floating-point conversion of its
// index; the accumulated rounding stays below 1e-7 of a table entry.
template <int channels>
inline void accumulate (const Window& w, const SincKernel& kernel, const float* const (&rings)[channels],
                        int32_t mask, float (&sums)[channels])
{
    constexpr double unitsPerEntry = 4294967296.0;   // 2^32
    const float* table = kernel.table.data();
    const auto limit = static_cast<int64_t> (kernel.tableSize) << 32;
    const double entriesPerSample = w.inPeriod * w.scale;
    const auto step = static_cast<int64_t> (entriesPerSample * unitsPerEntry + 0.5);

    const auto tap = [&] (int64_t i, int64_t position)
    {
        const auto j = static_cast<int32_t> (position >> 32);
        const float f = static_cast<float> (static_cast<uint32_t> (position) >> 8) * (1.0f / 16777216.0f);
        const float weight = table[j] + (table[j + 1] - table[j]) * f;
        for (int ch = 0; ch < channels; ++ch)
            sums[ch] += weight * rings[ch][i & mask];
    };

    // Taps at or before the output instant, walking back from it.
    const auto centre = static_cast<int64_t> (std::floor (w.centre));
    const int64_t leftStart = std::min (centre, w.last);
    if (leftStart >= w.first)
    {
        auto position = static_cast<int64_t> ((w.centre - static_cast<double> (leftStart)) * entriesPerSample * unitsPerEntry);
        for (int64_t i = leftStart; i >= w.first && position < limit; --i, position += step)
            tap (i, position);
    }
    // Taps after it, walking forward.
    const int64_t rightStart = std::max (centre + 1, w.first);
    if (rightStart <= w.last)
    {
        auto position = static_cast<int64_t> ((static_cast<double> (rightStart) - w.centre) * entriesPerSample * unitsPerEntry);
        for (int64_t i = rightStart; i <= w.last && position < limit; ++i, position += step)
            tap (i, position);
    }
    // The weights' common 1 / inRate factor, once per sum instead of per tap.
    for (int ch = 0; ch < channels; ++ch)
        sums[ch] *= w.gain;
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
