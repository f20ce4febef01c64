// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// Half of a symmetric low-pass kernel: an ideal low-pass impulse response
// shaped by a Kaiser window (beta 9), cut off after 16 zero crossings on each
// side. Tabulated once per configuration and only read afterwards.
class SincKernel
{
public:
    // The kernel every host rate from 29 kHz up uses: 14.5 kHz sits just below
    // the unit's own Nyquist frequency.
    static constexpr double standardCutoffHz = 14500.0;
    static constexpr double standardHalfWidth = 0.0005517241379310345; // 16 / 29,000 s
    // Cutoff as a share of a host rate below 29 kHz.
    static constexpr double lowRateCutoffFactor = 0.4;

    double cutoffHz = standardCutoffHz;
    double halfWidth = standardHalfWidth;
    int32_t tableSize = 8192;
    std::vector<float> table;

    // The standard 14.5 kHz kernel.
    void build();

    // A kernel with another cutoff; the window still spans 16 zero crossings
    // each side, so the half width is 16 / (2 * cutoff) seconds.
    void build (double cutoff);

    // The cutoff for a bridge at the given host rate. Below 29 kHz the host's
    // own Nyquist frequency is lower than the standard cutoff, and a kernel
    // that passes more than the host rate can carry both aliases on the way
    // back from the unit and loses unit gain on the way in.
    static double cutoffForHostRate (double hostRate);

    // I0, the modified Bessel function of the first kind and order 0, by its
    // power series.
    static double besselI0 (double z);
};
