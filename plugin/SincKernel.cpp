// SPDX-License-Identifier: GPL-3.0-or-later
#include "SincKernel.h"

#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double kaiserBeta = 9.0;
constexpr double zeroCrossings = 16.0;

// The standard half width is 16 / 29,000 s; the literal is that quotient.
static_assert (SincKernel::standardHalfWidth == zeroCrossings / (2.0 * SincKernel::standardCutoffHz));
}

double SincKernel::besselI0 (double z)
{
    double term = (0.5 * z) * (0.5 * z);
    double sum = 1.0 + term;
    if (term < 1e-12 * sum)
        return sum;
    for (int m = 4; m <= 78; m += 2)
    {
        const double r = z / m;
        term = term * (r * r);
        sum = sum + term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

double SincKernel::cutoffForHostRate (double hostRate)
{
    // 0.4 of the host rate keeps the Kaiser window's transition band inside
    // the host's Nyquist frequency, so what the unit produces above it is
    // removed instead of folded back, while the weights still sum to one.
    if (! (hostRate < 2.0 * standardCutoffHz))
        return standardCutoffHz;
    return lowRateCutoffFactor * hostRate;
}

void SincKernel::build()
{
    build (standardCutoffHz);
}

void SincKernel::build (double cutoff)
{
    cutoffHz = cutoff;
    halfWidth = cutoff == standardCutoffHz ? standardHalfWidth : zeroCrossings / (2.0 * cutoff);
    table.resize (static_cast<size_t> (tableSize) + 2);

    const double c2 = cutoffHz + cutoffHz;
    const double i0Beta = besselI0 (kaiserBeta);
    for (int32_t i = 0; i <= tableSize + 1; ++i)
    {
        const double t = (i * halfWidth) / tableSize;
        const double x = t * c2;
        double s = 1.0;
        if (x != 0.0)
        {
            const double p = x * pi;
            s = std::sin (p) / p;
        }
        const double u = t / halfWidth;
        const double w = u >= 1.0 ? 0.0 : besselI0 (kaiserBeta * std::sqrt (1.0 - u * u)) / i0Beta;
        table[static_cast<size_t> (i)] = static_cast<float> ((s * c2) * w);
    }
}
