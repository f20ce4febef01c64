// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SincKernel.h"

#include <cstdint>
#include <vector>

// One channel of windowed-sinc rate conversion. Input sample n sits at
// n / inRate seconds; output m is the band-limited input at
// m / outRate - timeOffset seconds. Both instants come from counts, so the
// conversion never drifts however long it runs.
class Resampler
{
public:
    double inRate = 0.0;
    double outRate = 0.0;
    double timeOffset = 0.0;
    const SincKernel* kernel = nullptr;  // not owned
    std::vector<float> ring;
    int64_t inCount = 0;
    int64_t outCount = 0;
    int32_t mask = 0;

    // Allocates the ring; everything after it is allocation-free.
    void reset (double inRate, double outRate, double timeOffset, const SincKernel* kernel);
    void push (float sample);
    // True once the newest input lies beyond the right edge of the next
    // output's window.
    bool ready() const;
    // Does not test ready(): an early pull sums over whatever is there.
    float pull();

    // Ring size for a conversion: the whole window twice over with room.
    static int32_t ringSizeFor (double inRate, double outRate, double halfWidth);
};

// Two channels on one clock, sharing the window arithmetic.
class StereoResampler
{
public:
    double inRate = 0.0;
    double outRate = 0.0;
    double timeOffset = 0.0;
    const SincKernel* kernel = nullptr;  // not owned
    std::vector<float> ringLeft;
    std::vector<float> ringRight;
    int64_t inCount = 0;
    int64_t outCount = 0;
    int32_t mask = 0;

    void reset (double inRate, double outRate, double timeOffset, const SincKernel* kernel);
    void push (float left, float right);
    bool ready() const;
    void pull (float& left, float& right);
};
