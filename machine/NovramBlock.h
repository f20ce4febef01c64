// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

// The 16 sixteen-bit words of the unit's serial NOVRAM, each high byte first.
using NovramBlock = std::array<uint8_t, 32>;
